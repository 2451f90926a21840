// An S3 server on a free loopback port, which it prints. Usage: s3_server.mjs FOLDER BUCKET...
import S3rver from 's3rver';

const [directory, ...buckets] = process.argv.slice(2);
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  vhostBuckets: false,
  configureBuckets: buckets.map((name) => ({ name })),
});
console.log((await server.run()).port);
