import { Construction } from "lucide-react";
import { Card } from "../../ui/card";
import { PageHeader } from "../../ui/page_header";

// The frame with a placeholder body, for pages still being built.
export function ComingPage({ title, description }: { title: string; description: string }) {
  return (
    <>
      <PageHeader title={title} description={description} />
      <Card className="flex flex-col items-center p-10 text-center">
        <Construction aria-hidden="true" className="text-muted mb-3 h-10 w-10" />
        <h2 className="text-lg font-semibold">Coming soon</h2>
        <p className="text-muted mt-1 max-w-md text-sm">This page is coming in a later release.</p>
      </Card>
    </>
  );
}
