// Actions of the pages as TanStack mutations: the pending state comes from the
// mutation, a success shows a notice and marks the lists it changes stale (the
// ones on screen refetch at once), a failure shows a notice with its cause.
import { useMutation, useQueryClient, type QueryKey } from "@tanstack/react-query";
import { notify, notifyFailure } from "../ui/notices";

export interface Notice {
  title: string;
  text?: string;
}

export interface ActionOptions<Variables, Result> {
  run: (variables: Variables) => Promise<Result>;
  // The notice of a success; none when it answers null.
  done: (result: Result, variables: Variables) => Notice | null;
  // The title of a failure's notice; the cause is the error's.
  failed: string | ((variables: Variables, error: Error) => string);
  // The queries the action changes, refetched before `onDone` runs (after a
  // failure too: the action may have changed part of them).
  invalidates?: QueryKey[] | ((variables: Variables) => QueryKey[]);
  onDone?: (result: Result, variables: Variables) => void;
  // A failure the action shows itself (a cancelled upload): no failure notice.
  quietFailure?: (error: Error, variables: Variables) => boolean;
}

export function useAction<Variables = void, Result = unknown>(options: ActionOptions<Variables, Result>) {
  const client = useQueryClient();
  const refresh = async (variables: Variables) => {
    const keys = typeof options.invalidates === "function" ? options.invalidates(variables) : (options.invalidates ?? []);
    await Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })));
  };
  return useMutation<Result, Error, Variables>({
    mutationFn: options.run,
    onSuccess: async (result, variables) => {
      const notice = options.done(result, variables);
      if (notice) notify(notice.title, notice.text);
      await refresh(variables);
      options.onDone?.(result, variables);
    },
    onError: async (error, variables) => {
      if (!options.quietFailure?.(error, variables)) {
        notifyFailure(typeof options.failed === "function" ? options.failed(variables, error) : options.failed, error);
      }
      await refresh(variables);
    },
  });
}
