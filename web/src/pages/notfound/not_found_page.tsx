import { Home } from "lucide-react";
import { PageLink } from "../../ui/link";

export function NotFoundPage() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center p-6 text-center">
      <img src="/tovik.svg" alt="" width={56} height={56} className="mb-6 h-14 w-14" />
      <p className="text-brand-600 dark:text-brand-100 text-sm font-semibold">404</p>
      <h1 className="mt-2 text-3xl font-semibold tracking-tight">Page not found</h1>
      <p className="text-muted mt-3 max-w-md text-sm">The page you asked for does not exist or has moved.</p>
      <PageLink
        to="/"
        className="bg-brand-600 hover:bg-brand-700 mt-6 inline-flex h-9 items-center gap-2 rounded-lg px-4 text-sm font-medium text-white shadow-sm"
      >
        <Home aria-hidden="true" className="h-4 w-4" /> Back to the dashboard
      </PageLink>
    </main>
  );
}
