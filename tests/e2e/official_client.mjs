// Takes the official MCP client through one connection and prints what it was given.
// The argument is JSON: {url, headers} for HTTP, or a client configuration's {command, args, env} for stdio.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const server = JSON.parse(process.argv[2]);
const client = new Client({ name: 'tavik-tests', version: '1' });
const errors = [];
client.onerror = (error) => errors.push(error.message);

await client.connect(
  server.url
    ? new StreamableHTTPClientTransport(new URL(server.url), { requestInit: { headers: server.headers } })
    : new StdioClientTransport(server),
);
await client.ping();

const names = (items) => items.map((item) => item.name);
const seen = {
  instructions: client.getInstructions(),
  tools: names((await client.listTools()).tools),
  direct: await client.callTool({ name: 'list_credentials', arguments: {} }),
  invoked: await client.callTool({ name: 'tavik_invoke', arguments: { name: 'list_credentials' } }),
  found: await client.callTool({ name: 'tavik_search', arguments: { query: 'list_credentials' } }),
  failed: await client.callTool({ name: 'no_such_tool', arguments: {} }),
  prompts: names((await client.listPrompts()).prompts),
  prompt: await client.getPrompt({ name: 'gh-issue', arguments: { repo: 'owner/name', title: 'A title' } }),
  errors,
};
console.log(JSON.stringify(seen));
await client.close();
