// A WebSocket echo server and a client that reaches it through an HTTP proxy, as the built-in browser does:
// `GET ws://…` in absolute form for ws, a CONNECT tunnel for wss.
//   node websocket.mjs serve HOST PORT_FILE [CERT KEY]  writes its port, then echoes every text frame
//   node websocket.mjs client PROXY_PORT URL [CA] prints what came back for one text frame
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import tls from 'node:tls';

const accept = (key) =>
  crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');

function frame(text, masked) {
  const payload = Buffer.from(text);
  const head = [0x81, (masked ? 0x80 : 0) | payload.length];
  if (!masked) return Buffer.concat([Buffer.from(head), payload]);
  const mask = crypto.randomBytes(4);
  return Buffer.concat([Buffer.from(head), mask, payload.map((byte, i) => byte ^ mask[i % 4])]);
}

/// The text of the first frame in `bytes`, or null while it is incomplete. Short frames only.
function unframe(bytes) {
  if (bytes.length < 2) return null;
  const masked = bytes[1] & 0x80;
  const length = bytes[1] & 0x7f;
  const start = masked ? 6 : 2;
  if (bytes.length < start + length) return null;
  const payload = bytes.subarray(start, start + length);
  if (masked) payload.forEach((byte, i) => (payload[i] = byte ^ bytes[2 + (i % 4)]));
  return payload.toString();
}

function serve(host, portFile, cert, key) {
  const answer = (request, response) => response.end(`hello over ${host}`);
  const server = cert ? https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, answer)
                      : http.createServer(answer);
  server.on('upgrade', (request, socket, early) => {
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
                 `Sec-WebSocket-Accept: ${accept(request.headers['sec-websocket-key'])}\r\n\r\n`);
    // What came in the packets of the request itself is handed over apart from the rest.
    let received = Buffer.alloc(0);
    const take = (chunk) => {
      received = Buffer.concat([received, chunk]);
      const text = unframe(received);
      if (text !== null) socket.write(frame(`echo: ${text}`, false));
    };
    socket.on('data', take);
    take(early);
  });
  server.listen(0, host, () => fs.writeFileSync(portFile, String(server.address().port)));
}

function client(proxyPort, address, ca) {
  const url = new URL(address);
  const key = crypto.randomBytes(16).toString('base64');
  const upgrade = (target) =>
    `GET ${target} HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
    `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`;
  const talk = (socket) => {
    let received = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      const end = received.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = received.subarray(0, end).toString();
      if (!head.startsWith('HTTP/1.1 101') || !head.includes(accept(key))) throw new Error(`no upgrade: ${head}`);
      const text = unframe(received.subarray(end + 4));
      if (text === null) return;
      console.log(text);
      process.exit(0);
    });
  };
  const proxy = net.connect(proxyPort, '127.0.0.1', () => {
    if (url.protocol === 'ws:') {
      talk(proxy);
      proxy.write(upgrade(address));
      proxy.write(frame('ping through the proxy', true));
      return;
    }
    proxy.write(`CONNECT ${url.host} HTTP/1.1\r\nHost: ${url.host}\r\n\r\n`);
    proxy.once('data', (reply) => {
      if (!reply.toString().startsWith('HTTP/1.1 200')) throw new Error(`no tunnel: ${reply}`);
      const name = url.hostname.replace(/[[\]]/g, '');
      const secure = tls.connect({ socket: proxy, host: name, servername: net.isIP(name) ? undefined : name,
                                   ca: fs.readFileSync(ca) }, () => {
        talk(secure);
        secure.write(upgrade(url.pathname));
        secure.write(frame('ping through the proxy', true));
      });
    });
  });
  setTimeout(() => { console.error('no answer'); process.exit(1); }, 30000);
}

const [mode, ...rest] = process.argv.slice(2);
if (mode === 'serve') serve(...rest);
else client(Number(rest[0]), rest[1], rest[2]);
