INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, mode, key_salt, format_version, state,
    policy_mode, exclude_rules, decoy_enabled, size_bytes, file_count, recovery_exported_at, last_unlocked_at,
    created_at, updated_at)
VALUES ('3f1c2a9e-5b7d-4c1e-9a2b-6d8e0f1a2b3c', '项目', '/home/u/项目', '/home/u/项目.tvkvault', 'archive',
    X'5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a', 1, 'locked', 'off',
    '[{"pattern":"node_modules","enabled":true}]', 1, 5120, 4, NULL, '2026-03-01 09:30:00', '2026-02-28 18:00:00',
    '2026-03-01 10:00:00');
INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, mode, key_salt, format_version, state,
    policy_mode, exclude_rules, decoy_enabled, size_bytes, file_count, recovery_exported_at, last_unlocked_at,
    created_at, updated_at)
VALUES ('0b9e8d7c-6a5b-4c3d-8e2f-1a0b9c8d7e6f', 'mounted', '/home/u/m', '/home/u/m.tvkvault', 'mount',
    X'0101010101010101010101010101010101010101010101010101010101010101', 1, 'unlocked', 'allowlist', '[]', 0, 0,
    0, NULL, NULL, '2026-03-02 08:00:00', '2026-03-02 08:00:00');
