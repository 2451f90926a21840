-- The mail cache as the release with schema version 20 wrote it. Frozen: it must stay readable.
INSERT INTO vault_credentials (id, name, kind, value_encrypted, nonce, created_at, updated_at)
VALUES ('cred-1', 'work-mail', 'mail_authcode', X'00', X'00', 1700000000, 1700000000);
INSERT INTO mail_accounts (id, email, display_name, credential_id, imap_host, imap_port, smtp_host, smtp_port,
                           use_ssl, enabled, sort_order, created_at, updated_at, last_synced_at, signature)
VALUES ('acct-b', 'b@example.com', NULL, 'cred-1', 'imap.example.com', 993, 'smtp.example.com', 465, 1, 0, 1,
        1700000300, 1700000300, NULL, NULL),
       ('acct-a', 'a@example.com', '张三', 'cred-1', 'imap.example.com', 993, 'smtp.example.com', 587, 0, 1, 1,
        1700000100, 1700000200, 1700000400, '— 张三');
INSERT INTO mail_messages (id, account_id, folder, uid, uid_validity, message_id, from_addr, from_name, to_addr,
                           cc_addr, subject, snippet, date, is_read, is_starred, has_attachment, size, body_text,
                           body_html, created_at)
VALUES ('m-1', 'acct-a', 'INBOX', 7, 42, '<m1@example.com>', 'x@example.com', 'X', '["me@example.com"]', '[]',
        '你好', NULL, 1700001000, 0, 1, 0, 2048, 'hello', '<p>hello</p>', 1700001000),
       ('m-2', 'acct-a', 'inbox', 7, 42, '<m1@example.com>', 'x@example.com', 'X', '["me@example.com"]', NULL,
        '你好', NULL, 1700001000, 1, 0, 0, 2048, NULL, NULL, 1700001000),
       ('m-3', 'acct-a', 'INBOX', 8, 42, NULL, NULL, NULL, 'me@example.com', NULL, NULL, NULL, 1700002000, 5, 0, 0,
        NULL, NULL, NULL, 1700002000),
       ('m-4', 'acct-a', 'sent', 3, NULL, NULL, 'a@example.com', NULL, NULL, NULL, 'out', NULL, NULL, 0, 0, 0, NULL,
        NULL, NULL, 1700003000);
INSERT INTO mail_attachments (id, message_id, filename, mime, size, part_id, cache_path)
VALUES ('att-1', 'm-1', 'a.pdf', 'application/pdf', 10, '0', NULL);
