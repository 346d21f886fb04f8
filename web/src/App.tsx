import { apiBase } from "./api";

export function App() {
  return (
    <main style={{ fontFamily: "system-ui, sans-serif", margin: "4rem auto", maxWidth: 640 }}>
      <h1>tovik</h1>
      <p>Virtual machines on this host, managed through libvirt.</p>
      <p>
        API: <code>{apiBase(window.location)}</code>
      </p>
    </main>
  );
}
