const fs = require('fs');
const http = require('http');
const path = require('path');

const STDIN_WAIT_MS = 1000;
const REQUEST_TIMEOUT_MS = 3000;

function endpointFile() {
  if (process.env.TAVIK_ENDPOINT_FILE) return process.env.TAVIK_ENDPOINT_FILE;
  const home = process.env.HOME || process.env.USERPROFILE || '';
  const installed = path.join(home, '.com.brontex.tavik', 'endpoint.json');
  if (process.env.TAVIK_INSTANCE !== 'dev' && fs.existsSync(installed)) return installed;
  return path.join(home, '.com.brontex.tavik.dev', 'endpoint.json');
}

function parseOrNull(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function readEndpoint() {
  try {
    return JSON.parse(fs.readFileSync(endpointFile(), 'utf8'));
  } catch {
    throw new Error(`未找到 ${endpointFile()}（Tavik 未启动？）`);
  }
}

function readStdin() {
  return new Promise((resolve) => {
    let text = '';
    const finish = () => resolve(text);
    setTimeout(finish, STDIN_WAIT_MS);
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (chunk) => (text += chunk)).on('end', finish).on('error', finish);
  });
}

function exchange(options, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(options, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (text += chunk)).on('error', reject);
      response.on('end', () => resolve({ status: response.statusCode, text }));
    });
    request.on('timeout', () => request.destroy(new Error('请求超时'))).on('error', reject);
    request.end(body);
  });
}

// 不给 route 时发往端点文件里的解析地址。
async function postToTavik(userAgent, payload, route) {
  const endpoint = readEndpoint();
  const url = new URL(endpoint.internal_resolve_url);
  const body = JSON.stringify(payload);
  const { status, text } = await exchange({
    method: 'POST',
    hostname: url.hostname,
    port: url.port,
    path: route || url.pathname,
    // 默认的 agent 可能听从代理环境变量，而 token 不能交给代理。
    agent: new http.Agent(),
    timeout: REQUEST_TIMEOUT_MS,
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${endpoint.token}`,
      'User-Agent': userAgent,
      'Content-Length': Buffer.byteLength(body),
    },
  }, body);
  if (status !== 200) throw new Error(`HTTP ${status}: ${text.slice(0, 120)}`);
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new Error(`JSON 解析失败: ${error.message}`);
  }
}

// handle 返回要交给客户端的对象；什么都不返回即原样放行。退出码恒为 0。
async function runBashHook(handle, onError) {
  let output = '';
  try {
    const call = parseOrNull(await readStdin());
    if (call?.tool_name === 'Bash') output = JSON.stringify(await handle(call)) ?? '';
  } catch (error) {
    onError(error);
  }
  process.stdout.on('error', () => process.exit(0));
  process.stdout.write(output, () => process.exit(0));
}
