import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, test } from "vitest";
import { Notices } from "../ui/notices";
import { ApiError } from "./client";
import { useAction, type ActionOptions } from "./mutations";

beforeAll(() => {
  Element.prototype.setPointerCapture ??= () => {};
});
afterEach(cleanup);

// A page with one list (fetched from `server`) and one action on it.
function setUp(options: Omit<ActionOptions<string, string>, "invalidates">, server: string[]) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const events: string[] = [];
  let mutate: (name: string) => void = () => {};
  let pending: () => boolean = () => false;
  function Page() {
    const list = useQuery({
      queryKey: ["things"],
      queryFn: () => {
        events.push(`fetched ${server.join(",")}`);
        return [...server];
      },
    });
    const action = useAction({ ...options, invalidates: [["things"]], onDone: (result) => events.push(`done ${result}`) });
    mutate = action.mutate;
    pending = () => action.isPending;
    return <p data-testid="list">{list.data?.join(",")}</p>;
  }
  render(
    <QueryClientProvider client={client}>
      <Notices />
      <Page />
    </QueryClientProvider>,
  );
  return { events, mutate: (name: string) => act(() => mutate(name)), pending: () => pending() };
}

describe("useAction", () => {
  test("a success shows its notice, refetches the lists it changes, then runs onDone", async () => {
    const server = ["a"];
    let finish: () => void = () => {};
    const page = setUp(
      {
        run: (name) => new Promise((resolve) => (finish = () => resolve((server.push(name), name)))),
        done: (name) => ({ title: "Thing created", text: `${name} is there.` }),
        failed: "Could not create thing",
      },
      server,
    );
    await waitFor(() => expect(screen.getByTestId("list").textContent).toBe("a"));
    page.mutate("b");
    await waitFor(() => expect(page.pending()).toBe(true));
    act(() => finish());
    expect(await screen.findByText("b is there.")).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("list").textContent).toBe("a,b"));
    expect(page.events).toEqual(["fetched a", "fetched a,b", "done b"]);
    await waitFor(() => expect(page.pending()).toBe(false));
  });

  test("a failure names what failed, shows the server's cause, and still refetches", async () => {
    const server = ["a"];
    const page = setUp(
      {
        run: (name) => {
          server.push("half-made");
          return Promise.reject(new ApiError(409, JSON.stringify({ error: `${name} exists` }), `${name} exists`));
        },
        done: () => ({ title: "Thing created" }),
        failed: (name) => `Could not create ${name}`,
      },
      server,
    );
    await waitFor(() => expect(screen.getByTestId("list").textContent).toBe("a"));
    page.mutate("b");
    expect(await screen.findByText("Could not create b")).toBeTruthy();
    expect(screen.getByTestId("failure-cause").textContent).toBe("b exists");
    await waitFor(() => expect(screen.getByTestId("list").textContent).toBe("a,half-made"));
    expect(page.events).not.toContain("done b");
  });

  test("a failure the action reports itself gets no failure notice", async () => {
    const page = setUp(
      {
        run: () => Promise.reject(new Error("cancelled")),
        done: () => null,
        failed: "Upload failed",
        quietFailure: (error) => error.message === "cancelled",
      },
      [],
    );
    page.mutate("x");
    await waitFor(() => expect(page.pending()).toBe(false));
    expect(screen.queryByText("Upload failed")).toBeNull();
  });
});
