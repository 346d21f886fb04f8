// The server's own words in a failure: the "error" key of a JSON error body,
// else the body's text, else the failure's message.

function bodyText(body: string): string {
  try {
    const parsed = JSON.parse(body) as { error?: unknown };
    if (parsed && typeof parsed.error === "string" && parsed.error !== "") return parsed.error;
  } catch {
    // not JSON: the text itself
  }
  return body.trim();
}

export function serverErrorText(error: unknown): string {
  if (error && typeof error === "object" && "body" in error && typeof error.body === "string") {
    const text = bodyText(error.body);
    if (text) return text;
  }
  if (error instanceof Error) return error.message;
  return String(error);
}
