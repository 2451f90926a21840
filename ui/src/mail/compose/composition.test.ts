import { describe, expect, it } from 'vitest';
import { fileName, scheduleProblem, splitAddresses, toSendInput } from './composition';

describe('the composer', () => {
  it('splits pasted addresses but keeps display names whole', () => {
    expect(
      splitAddresses(['a@x.test, b@x.test；c@x.test', '"Li, Si" <li@x.test>', 'Wang <w@x.test>\n a@x.test ', ' ']),
    ).toEqual(['a@x.test', 'b@x.test', 'c@x.test', '"Li, Si" <li@x.test>', 'Wang <w@x.test>']);
  });

  it('refuses a time that is not later than now', () => {
    expect(scheduleProblem(undefined, 100)).toBe('请选择发送时间');
    expect(scheduleProblem(100, 100)).toBe('定时时间必须晚于当前时间');
    expect(scheduleProblem(101, 100)).toBeUndefined();
  });

  it('gives the program every key of the mail', () => {
    expect(
      toSendInput({
        accountId: 'a',
        to: ['x@y.test'],
        cc: [],
        bcc: ['h@y.test'],
        subject: ' Hi ',
        body: 'text',
        attachments: ['/home/me/report.pdf'],
        scheduled: false,
      }),
    ).toEqual({
      accountId: 'a',
      to: ['x@y.test'],
      cc: [],
      bcc: ['h@y.test'],
      subject: 'Hi',
      bodyText: 'text',
      bodyHtml: null,
      attachments: ['/home/me/report.pdf'],
    });
    expect(fileName('/home/me/report.pdf')).toBe('report.pdf');
  });
});
