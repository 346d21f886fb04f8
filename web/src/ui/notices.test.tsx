import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, test } from "vitest";
import { ApiError } from "../api/client";
import { Notices, notifyFailure, notifyOnNextPage } from "./notices";

beforeAll(() => {
  // jsdom has no pointer capture; the notices' swipe handling asks for it.
  Element.prototype.setPointerCapture ??= () => {};
});

afterEach(() => {
  cleanup();
  sessionStorage.clear();
});

describe("notices", () => {
  test("a failure's title says what failed, its text the cause, the record behind Details", async () => {
    const user = userEvent.setup();
    render(<Notices />);
    const record = "failed to create network: virError(Code=9, Domain=19, Message='operation failed: network 'uxnet' already exists')";
    act(() => notifyFailure("Could not create network", new ApiError(500, JSON.stringify({ error: record }), record)));
    expect(await screen.findByText("Could not create network")).toBeTruthy();
    expect(screen.getByTestId("failure-cause").textContent).toBe("operation failed: network 'uxnet' already exists");
    await user.click(screen.getByText("Details"));
    expect(screen.getByTestId("failure-details").textContent).toBe(record);
  });

  test("a plain cause has no Details", async () => {
    render(<Notices />);
    act(() => notifyFailure("Missing information", new Error("Enter a snapshot name.")));
    const cause = await screen.findByText("Enter a snapshot name.");
    const notice = cause.closest("[data-sonner-toast]");
    expect(notice?.textContent).toContain("Missing information");
    expect(notice?.textContent).not.toContain("Details");
  });

  test("a notice left for the next page shows there once", async () => {
    notifyOnNextPage("VM deleted", "web and its disks were deleted.");
    render(<Notices />);
    expect(await screen.findByText("web and its disks were deleted.")).toBeTruthy();
    expect(sessionStorage.getItem("tovik-notice")).toBeNull();
  });
});
