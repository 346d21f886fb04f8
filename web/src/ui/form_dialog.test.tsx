import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, test } from "vitest";
import { FormDialog } from "./form_dialog";

afterEach(cleanup);

// A dialog opened from a page button by state, as the storage, networking and
// images pages open theirs (no trigger of the dialog's own).
function Page() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>New volume</button>
      <FormDialog open={open} onOpenChange={setOpen} title="Create volume" submitLabel="Create volume" onSubmit={() => setOpen(false)}>
        <input aria-label="Name" />
      </FormDialog>
    </>
  );
}

describe("FormDialog", () => {
  test.each([
    ["Escape", (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["Cancel", (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Cancel" }))],
    ["a submit", (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole("button", { name: "Create volume" }))],
  ])("the focus goes back to the button that opened it after %s", async (_, close) => {
    const user = userEvent.setup();
    render(<Page />);
    const opener = screen.getByRole("button", { name: "New volume" });
    await user.click(opener);
    await screen.findByRole("dialog");
    expect(document.activeElement).not.toBe(opener);
    await close(user);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(opener);
  });
});
