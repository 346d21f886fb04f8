// Failures in plain words: the server's own words in a failure, the
// hypervisor's message without the record around it, and a sentence for a
// page that could not load.
import { ApiError } from "../api/client";

function bodyText(body: string): string {
  try {
    const parsed = JSON.parse(body) as { error?: unknown } | null;
    if (parsed && typeof parsed.error === "string" && parsed.error !== "") return parsed.error;
  } catch {
    // not JSON: the text itself
  }
  return body.trim();
}

// The "error" key of a JSON error body, else the body's text, else the
// failure's message.
export function serverErrorText(error: unknown): string {
  if (error && typeof error === "object" && "body" in error && typeof error.body === "string") {
    const text = bodyText(error.body);
    if (text) return text;
  }
  if (error instanceof Error) return error.message;
  return String(error);
}

// "virError(Code=9, Domain=19, Message='operation failed: …')" anywhere in the
// text gives the message alone; its quotes may hold quotes of their own, so
// the message runs to the last "')".
const HYPERVISOR_RECORD = /virError\(Code=-?\d+, Domain=-?\d+, Message='([\s\S]*)'\)/;

export function hypervisorMessage(text: string): string {
  const match = HYPERVISOR_RECORD.exec(text);
  return match ? match[1].trim() : text;
}

// What a notice says as the cause of a failure.
export function failureCause(error: unknown): string {
  const text = hypervisorMessage(serverErrorText(error)).trim();
  if (text === "" && error instanceof ApiError) return `The server answered ${error.status} without a reason.`;
  return text;
}

// Everything known about a failure, for "Details".
export function failureDetails(error: unknown): string {
  if (error instanceof ApiError) {
    const body = error.body.trim();
    if (error.message.includes(body) || error.message === bodyText(body)) return error.message.trim();
    return `${error.message} (${error.status}: ${body})`;
  }
  if (error instanceof Error) return error.message;
  return String(error);
}

function withStop(text: string): string {
  const trimmed = text.trim();
  const capital = trimmed.charAt(0).toUpperCase() + trimmed.slice(1);
  return /[.!?]$/.test(capital) ? capital : `${capital}.`;
}

// A readable sentence for a page whose data could not be loaded.
export function failureSentence(error: unknown): string {
  if (error instanceof ApiError) {
    const cause = failureCause(error);
    if (error.status === 401) return "Your session has ended: log in again to go on.";
    if (error.status === 404) return `${withStop(cause)} It may have been deleted, or the address is wrong.`;
    if (error.status === 503) return "The hypervisor cannot be reached right now. The server reconnects by itself; try again in a moment.";
    return `The server could not answer: ${withStop(cause)}`;
  }
  if (error instanceof TypeError) return "The server could not be reached. Check that it is running, then try again.";
  return withStop(failureCause(error));
}
