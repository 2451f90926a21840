// Asks for a metric with Tencent's own client. Usage: tencent_client.mjs PORT UNIX_SECONDS REQUEST_JSON
import { Agent } from 'node:http';
import { connect } from 'node:net';
import { mock } from 'node:test';
import sdk from 'tencentcloud-sdk-nodejs-monitor';

const [port, now, request] = process.argv.slice(2);
// The client signs with its real host's name, so only the connection is turned to loopback.
const agent = new Agent();
agent.createConnection = () => connect(Number(port), '127.0.0.1');
delete process.env.http_proxy;
mock.timers.enable({ apis: ['Date'], now: Number(now) * 1000 });
const client = new sdk.monitor.v20180724.Client({
  credential: { secretId: 'S3RVER', secretKey: 'the-secret-access-key' },
  region: 'ap-guangzhou',
  profile: { httpProfile: { agent, protocol: 'http://' } },
});
await client.GetMonitorData(JSON.parse(request));
