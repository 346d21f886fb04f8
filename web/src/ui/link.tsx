import type { AnchorHTMLAttributes } from "react";
import { pageFile } from "../lib/navigation";

// A link to another page by its address ("/vms", "/vms/detail?id=…"); the
// browser loads the page's own file.
export function PageLink({ to, children, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { to: string }) {
  return (
    <a href={pageFile(to)} {...rest}>
      {children}
    </a>
  );
}
