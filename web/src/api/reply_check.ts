// Replies checked where they enter the page: each record kind has a shape
// (its required keys and their JSON types; other keys are allowed), and a
// reply that does not fit fails like any other request, with a sentence
// naming the route and the key. A shape is typed from the record it checks,
// so a record of generated/openapi.d.ts that gains, loses or retypes a
// required key makes its shape a type error until it follows.

// The JSON type of a value: "array" and "object" as JSON has them, a kind
// ending in "|null" for a value that may also be null, "any" for no check.
type BaseKind<V> = V extends string
  ? "string"
  : V extends number
    ? "number"
    : V extends boolean
      ? "boolean"
      : V extends readonly unknown[]
        ? "array"
        : V extends object
          ? "object"
          : never;
export type KindOf<V> = unknown extends V ? "any" : null extends V ? `${BaseKind<NonNullable<V>>}|null` : BaseKind<V>;

type RequiredKeys<T> = { [K in keyof T]-?: object extends Pick<T, K> ? never : K }[keyof T] & string;

// Every required key of T with its kind.
export type Shape<T> = { readonly [K in RequiredKeys<T>]: KindOf<T[K]> };

export interface ReplyCheck<T> {
  // What does not fit, as a phrase ("\"uuid\" is missing"); null when it fits.
  readonly problem: (value: unknown) => string | null;
  // Carries T for the checked call's result; never set.
  readonly reply?: T;
}

export class ReplyError extends Error {
  readonly route: string;

  constructor(route: string, problem: string) {
    super(`The server's reply to ${route} was not understood: ${problem}.`);
    this.name = "ReplyError";
    this.route = route;
  }
}

function describe(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "a list";
  if (typeof value === "object") return "a record";
  if (value === undefined) return "missing";
  return `a ${typeof value}`;
}

const KIND_WORDS: Record<string, string> = {
  string: "a string",
  number: "a number",
  boolean: "true or false",
  array: "a list",
  object: "a record",
  null: "null",
};

function fits(kind: string, value: unknown): boolean {
  switch (kind) {
    case "any":
      return true;
    case "null":
      return value === null;
    case "array":
      return Array.isArray(value);
    case "object":
      return typeof value === "object" && value !== null && !Array.isArray(value);
    case "number":
      return typeof value === "number" && Number.isFinite(value);
    default:
      return typeof value === kind;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return fits("object", value);
}

function recordProblem(shape: Readonly<Record<string, string>>, value: unknown): string | null {
  if (!isRecord(value)) return `it is ${describe(value)}, not a record`;
  for (const [key, kind] of Object.entries(shape)) {
    const kinds = kind.split("|");
    if (!(key in value)) return `"${key}" is missing`;
    if (!kinds.some((one) => fits(one, value[key]))) {
      return `"${key}" is ${describe(value[key])}, not ${kinds.map((one) => KIND_WORDS[one] ?? one).join(" or ")}`;
    }
  }
  return null;
}

// One record of kind T.
export function record<T>(shape: Shape<T>): ReplyCheck<T> {
  return { problem: (value) => recordProblem(shape, value) };
}

function listProblem<T>(check: ReplyCheck<T>, value: unknown): string | null {
  if (!Array.isArray(value)) return `it is ${describe(value)}, not a list`;
  for (const [index, item] of value.entries()) {
    const problem = check.problem(item);
    if (problem) return `${problem} in record ${index + 1} of ${value.length}`;
  }
  return null;
}

// A list of records of one kind.
export function listOf<T>(check: ReplyCheck<T>): ReplyCheck<T[]> {
  return { problem: (value) => listProblem(check, value) };
}

// A list that the server sends as null when it is empty.
export function nullableListOf<T>(check: ReplyCheck<T>): ReplyCheck<T[] | null> {
  return { problem: (value) => (value === null ? null : listProblem(check, value)) };
}

// The reply when it fits `check`, else a ReplyError naming `route`
// ("GET /api/vms").
export function checkReply<T>(route: string, value: unknown, check: ReplyCheck<T>): T {
  const problem = check.problem(value);
  if (problem) throw new ReplyError(route, problem);
  return value as T;
}
