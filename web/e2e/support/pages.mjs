// Every page of the UI, by the file the browser loads.
export const PAGES = [
  { name: "dashboard", path: "/" },
  { name: "vms", path: "/vms.html" },
  { name: "vms-create", path: "/vms/create.html" },
  { name: "vms-detail", path: "/vms/detail.html?id=6695eb01-f6a4-8304-79aa-97f2502e193f" },
  { name: "vms-console", path: "/vms/console.html?id=6695eb01-f6a4-8304-79aa-97f2502e193f" },
  { name: "storage", path: "/storage.html" },
  { name: "networking", path: "/networking.html" },
  { name: "images", path: "/images.html" },
  { name: "hosts", path: "/hosts.html" },
  { name: "analytics", path: "/analytics.html" },
  { name: "settings", path: "/settings.html" },
  { name: "not-found", path: "/404.html" },
];

export const TITLE = "Tovik - Premium KVM Virtualization Platform";

// The endpoints among `paths` that still answer 501 Not Implemented.
export async function unimplemented(request, baseURL, paths) {
  const missing = [];
  for (const path of paths) {
    const reply = await request.get(`${baseURL}${path}`);
    if (reply.status() === 501) missing.push(path);
  }
  return missing;
}

// Skips the test (with the reason) when one of the endpoints is still 501.
export async function skipUnlessImplemented(t, request, baseURL, paths) {
  const missing = await unimplemented(request, baseURL, paths);
  if (missing.length === 0) return false;
  t.skip(`endpoint answers 501 in this tree: ${missing.join(", ")}`);
  return true;
}
