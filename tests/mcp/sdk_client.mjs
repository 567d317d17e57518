// A real MCP client, the protocol's TypeScript SDK, drives `tavelo mcp` over stdio in both modes.
// Usage: node sdk_client.mjs /path/to/tavelo
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const exe = process.argv[2];
const home = fs.mkdtempSync(path.join(os.tmpdir(), "tavelo-sdk-"));
const vault = path.join(home, "Documents", "TaveloVault");
const dataHome = path.join(home, ".local", "share");
fs.mkdirSync(path.join(vault, "Work"), { recursive: true });
fs.writeFileSync(
  path.join(vault, "Work", "meeting.md"),
  "---\ntitle: Weekly meeting\ntags:\n- work\n- team\n---\n\nAgenda for the meeting on Monday.",
);
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_DATA_HOME: dataHome };

async function connect(args) {
  const transport = new StdioClientTransport({ command: exe, args, env, cwd: home, stderr: "pipe" });
  const client = new Client({ name: "tavelo-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

const text = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
};

let passed = 0;
async function check(name, body) {
  await body();
  passed += 1;
  console.log(`ok - ${name}`);
}

try {
  const reader = await connect(["mcp"]);
  await check("read-only: server info and ping", async () => {
    assert.deepEqual(reader.getServerVersion(), { name: "tavelo-mcp", version: "0.1.0" });
    assert.deepEqual(await reader.ping(), {});
  });
  await check("read-only: three tools", async () => {
    const { tools } = await reader.listTools();
    assert.deepEqual(tools.map((t) => t.name), ["list_notes", "read_note", "search_notes"]);
    assert.equal(tools[0].inputSchema.required, undefined);
  });
  await check("read-only: list, read, search", async () => {
    const list = JSON.parse(text(await reader.callTool({ name: "list_notes", arguments: {} })));
    assert.deepEqual(list.map((n) => n.path), ["Work/meeting.md"]);
    const raw = text(await reader.callTool({ name: "read_note", arguments: { path: "meeting" } }));
    assert.ok(raw.startsWith("---\ntitle: Weekly meeting\n"));
    const found = text(await reader.callTool({ name: "search_notes", arguments: { query: "meeting" } }));
    assert.equal(
      found,
      "[Score: 11] Path: Work/meeting.md\n  Title: Weekly meeting\n  Tags: work, team\n" +
        "  Excerpt: Agenda for the **meeting** on Monday.\n\n",
    );
  });
  await check("read-only: writes are refused as tool errors", async () => {
    const refused = await reader.callTool({ name: "write_note", arguments: { path: "x", content: "y" } });
    assert.equal(refused.isError, true);
    assert.match(text(refused), /read-only mode/);
    assert.ok(!fs.existsSync(path.join(vault, "x.md")));
  });
  await check("read-only: unknown tool is a protocol error", async () => {
    await assert.rejects(reader.callTool({ name: "nope", arguments: {} }), /Tool not found: nope/);
  });
  await reader.close();

  const writer = await connect(["mcp", "--read-write"]);
  await check("read-write: five tools", async () => {
    const { tools } = await writer.listTools();
    assert.deepEqual(tools.map((t) => t.name), ["list_notes", "read_note", "search_notes", "write_note", "delete_note"]);
  });
  await check("read-write: write a new note, then delete it to the trash", async () => {
    const saved = await writer.callTool({ name: "write_note", arguments: { path: "Ideas/plan", content: "# Plan\n" } });
    assert.equal(saved.isError, undefined);
    assert.equal(text(saved), "Successfully saved note to Ideas/plan.md");
    assert.equal(fs.readFileSync(path.join(vault, "Ideas", "plan.md"), "utf8"), "# Plan\n");
    const deleted = await writer.callTool({ name: "delete_note", arguments: { path: "plan" } });
    assert.equal(text(deleted), "Successfully deleted/trashed note Ideas/plan.md");
    assert.ok(!fs.existsSync(path.join(vault, "Ideas", "plan.md")));
    assert.ok(fs.existsSync(path.join(dataHome, "Trash", "files", "plan.md")));
  });
  await writer.close();
  console.log(`${passed} passed, 0 failed`);
} catch (error) {
  console.error(error);
  console.log(`${passed} passed, 1 failed`);
  process.exitCode = 1;
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
