import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./confirm_dialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function button(name: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((element) => element.textContent === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

describe("ConfirmDialog", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each([
    ["Delete", 1],
    ["Cancel", 0],
  ])("runs the action only on confirm (%s clicked)", async (choice, calls) => {
    const onConfirm = vi.fn();
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    await act(async () =>
      root.render(<ConfirmDialog trigger={<button>Remove</button>} title="Delete VM?" description="It cannot be undone." confirmLabel="Delete" onConfirm={onConfirm} />),
    );
    await act(async () => button("Remove").click());
    expect(document.querySelector('[role="alertdialog"]')?.textContent).toContain("Delete VM?");
    await act(async () => button(choice).click());
    expect(onConfirm).toHaveBeenCalledTimes(calls);
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    await act(async () => root.unmount());
  });
});
