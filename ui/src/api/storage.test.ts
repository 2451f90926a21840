import { expect, test } from 'vitest';
import { readableFailure } from './storage';

test("a store's XML failure is cut to its code and message, and other failures stay as they are", () => {
  const body =
    '<?xml version="1.0" encoding="UTF-8"?> <Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message><BucketName>x</Bucket…';
  expect(readableFailure({ code: 'EXECUTOR_FAILED', message: `S3 list 返回 404 Not Found: ${body}` })).toEqual({
    code: 'EXECUTOR_FAILED',
    message: 'S3 list 返回 404 Not Found: NoSuchBucket（The specified bucket does not exist）',
  });
  expect(
    readableFailure({ code: 'EXECUTOR_FAILED', message: 'S3 copy 返回 200 OK: <Error><Code>InternalError</Code>' }),
  ).toEqual({
    code: 'EXECUTOR_FAILED',
    message: 'S3 copy 返回 200 OK: InternalError',
  });
  const plain = { code: 'HTTP_ERROR', message: 'HTTP 请求失败: 连接被拒绝 <Code>' };
  expect(readableFailure(plain)).toBe(plain);
  expect(readableFailure('bare text')).toBe('bare text');
});
