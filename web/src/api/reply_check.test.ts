import { describe, expect, it, vi } from "vitest";
import { failureCause, failureSentence } from "../lib/error_text";
import { ApiClient } from "./client";
import { replies } from "./replies";
import { checkReply, ReplyError, type ReplyCheck } from "./reply_check";
import { samples } from "./reply_samples";

const json = (value: unknown) => vi.fn(async () => new Response(JSON.stringify(value), { status: 200, headers: { "Content-Type": "application/json" } }));
const vmWithoutUUID = Object.fromEntries(Object.entries(samples.vm).filter(([key]) => key !== "uuid"));
const checks = replies as Record<keyof typeof replies, ReplyCheck<unknown>>;

describe("replies checked at the boundary", () => {
  it.each([
    ["a full record", samples.hostResources, checks.hostResources],
    ["a record with keys the page does not know", { ...samples.hostResources, numa_cells: 2 }, checks.hostResources],
    ["a list that may be null, as null", null, checks.vms],
    ["a list of records", [samples.vm, { ...samples.vm, uuid: "u-2", ip_addresses: ["10.0.0.2"] }], checks.vms],
  ])("%s passes as it came", (_, reply, check) => {
    expect(checkReply("GET /api/x", reply, check)).toBe(reply);
  });

  it.each([
    ["a missing key", checks.hostResources, { ...samples.hostResources, free_memory_kb: undefined }, '"free_memory_kb" is missing'],
    ["a string for a number", checks.hostResources, { ...samples.hostResources, cpu_cores: "16" }, '"cpu_cores" is a string, not a number'],
    ["null for a list that must be one", checks.hostStatus, { ...samples.hostStatus, health_checks: null }, '"health_checks" is null, not a list'],
    ["a number for a nullable list", checks.vm, { ...samples.vm, disks: 3 }, '"disks" is a number, not a list or null'],
    ["a bad record in a list", checks.vms, [samples.vm, vmWithoutUUID], '"uuid" is missing in record 2 of 2'],
    ["a record for a list", checks.vms, { vms: [] }, "it is a record, not a list"],
    ["a list for a record", checks.hostStatus, [], "it is a list, not a record"],
  ])("%s fails with a sentence naming the key", (_, check, reply, problem) => {
    const fits = () => checkReply("GET /api/vms", JSON.parse(JSON.stringify(reply)), check);
    expect(fits).toThrow(ReplyError);
    expect(fits).toThrow(`The server's reply to GET /api/vms was not understood: ${problem}.`);
  });

  it("a shared-style request fails through the normal failure path with that sentence", async () => {
    const client = new ApiClient("http://h/api", json([{ ...samples.vm, memory_kb: "lots" }]));
    const failure = await client.vms().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ReplyError);
    const sentence = "The server's reply to GET /api/vms was not understood: \"memory_kb\" is a string, not a number in record 1 of 1.";
    expect(failureCause(failure)).toBe(sentence);
    expect(failureSentence(failure)).toBe(sentence);
  });

  it("a direct-style reply is checked too, and a body that is not JSON fails alike", async () => {
    const good = new ApiClient("http://h/api", json(samples.hostStatus));
    await expect(good.directJSON("/api/host/status", replies.hostStatus)).resolves.toEqual(samples.hostStatus);
    const bad = new ApiClient("http://h/api", json({ ...samples.hostStatus, hostname: 7 }));
    await expect(bad.directJSON("/api/host/status?x=1", replies.hostStatus)).rejects.toThrow(
      'The server\'s reply to GET /api/host/status was not understood: "hostname" is a number, not a string.',
    );
    const html = new ApiClient("http://h/api", vi.fn(async () => new Response("<html>", { status: 200 })));
    await expect(html.directJSON("/api/activity", replies.activity, { method: "POST" })).rejects.toThrow(
      "The server's reply to POST /api/activity was not understood: it is not JSON.",
    );
  });
});
