// Talks to the bridge (the first argument) through the official client, and prints what it saw.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const client = new Client({ name: 'bridge-test', version: '1' });
await client.connect(new StdioClientTransport({ command: process.argv[2], env: process.env }));

const seen = {
  server: client.getServerVersion().name,
  tools: (await client.listTools()).tools.map((tool) => tool.name),
  answer: (await client.callTool({ name: 'echo', arguments: { text: '你好' } })).content[0].text,
  prompts: (await client.listPrompts()).prompts.length,
  role: (await client.getPrompt({ name: 'my-repos' })).messages[0].role,
  ping: await client.ping(),
};
await client.close();
console.log(JSON.stringify(seen));
