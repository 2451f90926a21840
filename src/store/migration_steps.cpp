/*
 * Holds the database's schema history as one constant table, numbered 1 to 53 without gaps, and
 * hands it out as a read-only view; nothing here runs a step. An entry carries its number, a
 * label, the name of what it leaves behind where it makes something, and either SQL text or a
 * function from data_migrations. Steps 7, 8, 34, 36 and 37 use a function. The steps build on each
 * other, so they have to be applied in the order of the table: step 34 rewrites a column that step
 * 29 adds, and step 50 reads the search index that step 48 creates.
 */
#include "store/migration_steps.h"

#include "store/data_migrations.h"

namespace tavik::store {
namespace {

// A step that has shipped never changes: databases out there have been through it. Append a new one, with what it
// leaves when it makes anything.
constexpr MigrationStep steps[] = {
    {1, "", "app_config", R"sql(
        CREATE TABLE IF NOT EXISTS app_config (
            key TEXT PRIMARY KEY,
            value TEXT NOT NULL,
            created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
            updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
        );
        INSERT OR IGNORE INTO app_config (key, value)
            VALUES ('theme', 'light'), ('language', 'zh-CN'), ('sidebar_collapsed', 'false');
    )sql"},
    {2, "软删除支持", "app_config.deleted_at", R"sql(
        ALTER TABLE app_config ADD COLUMN deleted_at TEXT DEFAULT NULL;
    )sql"},
    {3, "金库 vault 三张表", "vault_credentials", R"sql(
        CREATE TABLE IF NOT EXISTS vault_credentials (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL UNIQUE,
            kind TEXT NOT NULL,
            value_encrypted BLOB NOT NULL,
            nonce BLOB NOT NULL,
            account TEXT,
            remark TEXT,
            allowed_capabilities TEXT,
            expires_at INTEGER,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL,
            last_used_at INTEGER,
            use_count INTEGER NOT NULL DEFAULT 0,
            deleted_at INTEGER
        );
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind ON vault_credentials (kind) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_name ON vault_credentials (name) WHERE deleted_at IS NULL;
        CREATE TABLE IF NOT EXISTS vault_capabilities (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL UNIQUE,
            kind TEXT NOT NULL,
            description TEXT NOT NULL,
            input_schema TEXT NOT NULL,
            config TEXT,
            secret_refs TEXT,
            enabled INTEGER NOT NULL DEFAULT 1,
            is_builtin INTEGER NOT NULL DEFAULT 0,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_vault_capabilities_enabled ON vault_capabilities (enabled);
        CREATE TABLE IF NOT EXISTS vault_audit_logs (
            id TEXT PRIMARY KEY,
            capability_name TEXT NOT NULL,
            credential_names TEXT,
            caller TEXT,
            caller_ip TEXT,
            input_summary TEXT,
            actual_command TEXT,
            response_summary TEXT,
            status TEXT NOT NULL,
            error_message TEXT,
            duration_ms INTEGER NOT NULL,
            created_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_vault_audit_created ON vault_audit_logs (created_at DESC);
        CREATE INDEX IF NOT EXISTS idx_vault_audit_capability
            ON vault_audit_logs (capability_name, created_at DESC);
        CREATE INDEX IF NOT EXISTS idx_vault_audit_status ON vault_audit_logs (status, created_at DESC);
    )sql"},
    {4, "vault_webhooks 通知表", "vault_webhooks", R"sql(
        CREATE TABLE IF NOT EXISTS vault_webhooks (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL,
            provider TEXT NOT NULL,
            url TEXT NOT NULL,
            secret TEXT,
            enabled INTEGER NOT NULL DEFAULT 1,
            events TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_vault_webhooks_enabled ON vault_webhooks (enabled);
    )sql"},
    {5, "vault_capabilities.require_confirm", "vault_capabilities.require_confirm", R"sql(
        ALTER TABLE vault_capabilities ADD COLUMN require_confirm INTEGER NOT NULL DEFAULT 0;
    )sql"},
    {6, "mcp_tokens scoped token 表", "mcp_tokens", R"sql(
        CREATE TABLE IF NOT EXISTS mcp_tokens (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL,
            token_hash TEXT NOT NULL UNIQUE,
            visible_credential_names TEXT,
            ip_allowlist TEXT,
            revoked INTEGER NOT NULL DEFAULT 0,
            created_at INTEGER NOT NULL,
            last_used_at INTEGER
        );
        CREATE INDEX IF NOT EXISTS idx_mcp_tokens_hash ON mcp_tokens (token_hash) WHERE revoked = 0;
        CREATE INDEX IF NOT EXISTS idx_mcp_tokens_revoked ON mcp_tokens (revoked, created_at DESC);
    )sql"},
    {7, "mcp_tokens 列名 visible_credential_ids → visible_credential_names", {}, {}, rename_visible_credentials_column},
    {8, "清理历史软删除死行，凭据切换为硬删除策略", {}, {}, purge_soft_deleted_credentials},
    {9, "新增 vault_workspaces 表", "vault_workspaces", R"sql(
        CREATE TABLE IF NOT EXISTS vault_workspaces (
            id TEXT PRIMARY KEY NOT NULL,
            name TEXT NOT NULL UNIQUE,
            path TEXT NOT NULL,
            default_credential_id TEXT,
            remarks TEXT,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL,
            last_used_at INTEGER
        );
        CREATE INDEX IF NOT EXISTS idx_vault_workspaces_name ON vault_workspaces (name);
    )sql"},
    {10, "vault_audit_logs.via_temp", "vault_audit_logs.via_temp", R"sql(
        ALTER TABLE vault_audit_logs ADD COLUMN via_temp INTEGER NOT NULL DEFAULT 0;
    )sql"},
    {11, "vault_credentials.expires_at 索引", "idx_vault_credentials_expires_at", R"sql(
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_expires_at
            ON vault_credentials (expires_at) WHERE deleted_at IS NULL AND expires_at IS NOT NULL;
    )sql"},
    {12, "repo_create / git_push 补二次确认", {}, R"sql(
        UPDATE vault_capabilities SET require_confirm = 1
            WHERE is_builtin = 1 AND require_confirm = 0
            AND name IN ('gitee_repo_create', 'github_repo_create', 'gitcode_repo_create', 'git_push');
    )sql"},
    {13, "ssh_run / scp_upload / scp_download 补二次确认", {}, R"sql(
        UPDATE vault_capabilities SET require_confirm = 1
            WHERE is_builtin = 1 AND require_confirm = 0
            AND name IN ('ssh_run', 'scp_upload', 'scp_download');
    )sql"},
    {14, "db_execute / db_transaction 补二次确认", {}, R"sql(
        UPDATE vault_capabilities SET require_confirm = 1
            WHERE is_builtin = 1 AND require_confirm = 0
            AND name IN ('db_execute', 'db_transaction');
    )sql"},
    {15, "删除 vault_webhooks 死表", {}, R"sql(
        DROP TABLE IF EXISTS vault_webhooks;
    )sql"},
    {16, "凭据表加 tags 标签列", "vault_credentials.tags", R"sql(
        ALTER TABLE vault_credentials ADD COLUMN tags TEXT DEFAULT NULL;
    )sql"},
    {17, "新增 vault_folders 表 + vault_credentials.folder_id 列", "vault_folders", R"sql(
        CREATE TABLE IF NOT EXISTS vault_folders (
            id TEXT PRIMARY KEY NOT NULL,
            name TEXT NOT NULL,
            parent_id TEXT REFERENCES vault_folders(id) ON DELETE CASCADE,
            sort_order INTEGER NOT NULL DEFAULT 0,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE UNIQUE INDEX IF NOT EXISTS idx_vault_folders_parent_name ON vault_folders (parent_id, name);
        CREATE INDEX IF NOT EXISTS idx_vault_folders_parent ON vault_folders (parent_id);
        ALTER TABLE vault_credentials ADD COLUMN folder_id TEXT REFERENCES vault_folders(id) ON DELETE SET NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_folder
            ON vault_credentials (folder_id) WHERE deleted_at IS NULL;
    )sql"},
    {18, "邮件模块 mail_accounts / mail_messages / mail_attachments", "mail_accounts", R"sql(
        CREATE TABLE IF NOT EXISTS mail_accounts (
            id TEXT PRIMARY KEY NOT NULL,
            email TEXT NOT NULL UNIQUE,
            display_name TEXT,
            credential_id TEXT NOT NULL REFERENCES vault_credentials(id) ON DELETE CASCADE,
            imap_host TEXT NOT NULL,
            imap_port INTEGER NOT NULL,
            smtp_host TEXT NOT NULL,
            smtp_port INTEGER NOT NULL,
            use_ssl INTEGER NOT NULL DEFAULT 1,
            enabled INTEGER NOT NULL DEFAULT 1,
            sort_order INTEGER NOT NULL DEFAULT 0,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL,
            last_synced_at INTEGER
        );
        CREATE INDEX IF NOT EXISTS idx_mail_accounts_credential ON mail_accounts (credential_id);
        CREATE TABLE IF NOT EXISTS mail_messages (
            id TEXT PRIMARY KEY NOT NULL,
            account_id TEXT NOT NULL REFERENCES mail_accounts(id) ON DELETE CASCADE,
            folder TEXT NOT NULL,
            uid INTEGER NOT NULL,
            uid_validity INTEGER,
            message_id TEXT,
            from_addr TEXT,
            from_name TEXT,
            to_addr TEXT,
            cc_addr TEXT,
            subject TEXT,
            snippet TEXT,
            date INTEGER,
            is_read INTEGER NOT NULL DEFAULT 0,
            is_starred INTEGER NOT NULL DEFAULT 0,
            has_attachment INTEGER NOT NULL DEFAULT 0,
            size INTEGER,
            body_text TEXT,
            body_html TEXT,
            created_at INTEGER NOT NULL,
            UNIQUE(account_id, folder, uid)
        );
        CREATE INDEX IF NOT EXISTS idx_mail_messages_list ON mail_messages (account_id, folder, date DESC);
        CREATE TABLE IF NOT EXISTS mail_attachments (
            id TEXT PRIMARY KEY NOT NULL,
            message_id TEXT NOT NULL REFERENCES mail_messages(id) ON DELETE CASCADE,
            filename TEXT,
            mime TEXT,
            size INTEGER,
            part_id TEXT,
            cache_path TEXT
        );
        CREATE INDEX IF NOT EXISTS idx_mail_attachments_message ON mail_attachments (message_id);
    )sql"},
    {19, "mail_accounts 增加 signature 邮件签名列", "mail_accounts.signature", R"sql(
        ALTER TABLE mail_accounts ADD COLUMN signature TEXT;
    )sql"},
    {20, "mail_scheduled 定时发送队列", "mail_scheduled", R"sql(
        CREATE TABLE IF NOT EXISTS mail_scheduled (
            id TEXT PRIMARY KEY NOT NULL,
            account_id TEXT NOT NULL REFERENCES mail_accounts(id) ON DELETE CASCADE,
            payload TEXT NOT NULL,
            to_summary TEXT,
            subject TEXT,
            scheduled_at INTEGER NOT NULL,
            created_at INTEGER NOT NULL,
            status TEXT NOT NULL DEFAULT 'pending',
            error TEXT,
            sent_at INTEGER
        );
        CREATE INDEX IF NOT EXISTS idx_mail_scheduled_due ON mail_scheduled (status, scheduled_at);
    )sql"},
    {21, "locked_folders 文件夹加密", "locked_folders", R"sql(
        CREATE TABLE IF NOT EXISTS locked_folders (
            id TEXT PRIMARY KEY NOT NULL,
            display_name TEXT NOT NULL,
            mount_point TEXT NOT NULL,
            cipher_root TEXT NOT NULL,
            mode TEXT NOT NULL DEFAULT 'mount',
            key_salt BLOB NOT NULL,
            format_version INTEGER NOT NULL DEFAULT 1,
            state TEXT NOT NULL DEFAULT 'locked',
            policy_mode TEXT NOT NULL DEFAULT 'off',
            exclude_rules TEXT,
            decoy_enabled INTEGER NOT NULL DEFAULT 0,
            size_bytes INTEGER NOT NULL DEFAULT 0,
            file_count INTEGER NOT NULL DEFAULT 0,
            recovery_exported_at TEXT,
            last_unlocked_at TEXT,
            created_at TEXT DEFAULT (datetime('now','localtime')),
            updated_at TEXT DEFAULT (datetime('now','localtime')),
            deleted_at TEXT DEFAULT NULL
        );
        CREATE UNIQUE INDEX IF NOT EXISTS idx_locked_folders_mount
            ON locked_folders (mount_point) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_locked_folders_state ON locked_folders (state) WHERE deleted_at IS NULL;
        CREATE TABLE IF NOT EXISTS folder_lock_rules (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            folder_id TEXT REFERENCES locked_folders(id) ON DELETE CASCADE,
            kind TEXT NOT NULL,
            pattern TEXT NOT NULL,
            action TEXT NOT NULL DEFAULT 'allow',
            enabled INTEGER NOT NULL DEFAULT 1,
            note TEXT,
            created_at TEXT DEFAULT (datetime('now','localtime')),
            deleted_at TEXT DEFAULT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_folder_lock_rules_folder
            ON folder_lock_rules (folder_id) WHERE deleted_at IS NULL;
    )sql"},
    {22, "locked_files 单文件加密", "locked_files", R"sql(
        CREATE TABLE IF NOT EXISTS locked_files (
            id TEXT PRIMARY KEY NOT NULL,
            cipher_path TEXT NOT NULL,
            original_name TEXT NOT NULL,
            parent_dir TEXT NOT NULL,
            size_bytes INTEGER NOT NULL DEFAULT 0,
            format_version INTEGER NOT NULL DEFAULT 1,
            created_at TEXT DEFAULT (datetime('now','localtime')),
            deleted_at TEXT DEFAULT NULL
        );
        CREATE UNIQUE INDEX IF NOT EXISTS idx_locked_files_path
            ON locked_files (cipher_path) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_locked_files_dir ON locked_files (parent_dir) WHERE deleted_at IS NULL;
    )sql"},
    {23, "folder_lock_denials 拦截记录", "folder_lock_denials", R"sql(
        CREATE TABLE IF NOT EXISTS folder_lock_denials (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            folder_id TEXT NOT NULL,
            exe TEXT NOT NULL,
            pid INTEGER NOT NULL DEFAULT 0,
            path TEXT NOT NULL DEFAULT '',
            reason TEXT NOT NULL DEFAULT '',
            hit_count INTEGER NOT NULL DEFAULT 1,
            first_at TEXT DEFAULT (datetime('now','localtime')),
            last_at TEXT DEFAULT (datetime('now','localtime'))
        );
        CREATE UNIQUE INDEX IF NOT EXISTS idx_folder_lock_denials_key ON folder_lock_denials (folder_id, exe);
        CREATE INDEX IF NOT EXISTS idx_folder_lock_denials_recent ON folder_lock_denials (last_at DESC);
    )sql"},
    {24, "folder_lock_accesses 访问记录", "folder_lock_accesses", R"sql(
        CREATE TABLE IF NOT EXISTS folder_lock_accesses (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            folder_id TEXT NOT NULL,
            exe TEXT NOT NULL,
            path TEXT NOT NULL,
            pid INTEGER NOT NULL DEFAULT 0,
            open_count INTEGER NOT NULL DEFAULT 1,
            first_at TEXT DEFAULT (datetime('now','localtime')),
            last_at TEXT DEFAULT (datetime('now','localtime'))
        );
        CREATE UNIQUE INDEX IF NOT EXISTS idx_folder_lock_accesses_key
            ON folder_lock_accesses (folder_id, exe, path);
        CREATE INDEX IF NOT EXISTS idx_folder_lock_accesses_recent ON folder_lock_accesses (last_at DESC);
    )sql"},
    {25, "访问记录区分打开/复制", "folder_lock_accesses.source", R"sql(
        ALTER TABLE folder_lock_accesses ADD COLUMN source TEXT NOT NULL DEFAULT 'open';
        DROP INDEX IF EXISTS idx_folder_lock_accesses_key;
        CREATE UNIQUE INDEX IF NOT EXISTS idx_folder_lock_accesses_key
            ON folder_lock_accesses (folder_id, exe, path, source);
        CREATE INDEX IF NOT EXISTS idx_folder_lock_accesses_source ON folder_lock_accesses (source, last_at DESC);
    )sql"},
    {26, "单文件加密记录带状态", "locked_files.state", R"sql(
        ALTER TABLE locked_files ADD COLUMN state TEXT NOT NULL DEFAULT 'encrypted';
    )sql"},
    {27, "加密分享包发件记录", "share_packs", R"sql(
        CREATE TABLE IF NOT EXISTS share_packs (
            id TEXT PRIMARY KEY NOT NULL,
            pack_path TEXT NOT NULL,
            display_name TEXT NOT NULL,
            item_count INTEGER NOT NULL DEFAULT 0,
            size_bytes INTEGER NOT NULL DEFAULT 0,
            recipient_note TEXT,
            password_hint TEXT,
            expires_at TEXT,
            created_at TEXT DEFAULT (datetime('now','localtime')),
            deleted_at TEXT DEFAULT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_share_packs_created
            ON share_packs (created_at DESC) WHERE deleted_at IS NULL;
    )sql"},
    {28, "分享包公钥收件人", "share_identity", R"sql(
        CREATE TABLE IF NOT EXISTS share_identity (
            id TEXT PRIMARY KEY NOT NULL,
            public_key TEXT NOT NULL,
            secret_cipher BLOB NOT NULL,
            secret_nonce BLOB NOT NULL,
            created_at TEXT DEFAULT (datetime('now','localtime'))
        );
        CREATE TABLE IF NOT EXISTS share_contacts (
            id TEXT PRIMARY KEY NOT NULL,
            name TEXT NOT NULL,
            public_key TEXT NOT NULL,
            note TEXT,
            created_at TEXT DEFAULT (datetime('now','localtime')),
            deleted_at TEXT DEFAULT NULL
        );
        CREATE UNIQUE INDEX IF NOT EXISTS idx_share_contacts_key
            ON share_contacts (public_key) WHERE deleted_at IS NULL;
        ALTER TABLE share_packs ADD COLUMN recipient_count INTEGER NOT NULL DEFAULT 0;
    )sql"},
    {29, "token 能力白名单 + 审计记 token", "vault_audit_logs.token_name", R"sql(
        ALTER TABLE vault_audit_logs ADD COLUMN token_name TEXT;
        ALTER TABLE mcp_tokens ADD COLUMN allowed_capabilities TEXT;
    )sql"},
    {30, "MQTT 订阅 / 最新值 / 历史消息", "mqtt_subscriptions", R"sql(
        CREATE TABLE IF NOT EXISTS mqtt_subscriptions (
            id TEXT PRIMARY KEY NOT NULL,
            credential_id TEXT NOT NULL REFERENCES vault_credentials(id) ON DELETE CASCADE,
            topic_filter TEXT NOT NULL,
            qos INTEGER NOT NULL DEFAULT 1,
            keep_history INTEGER NOT NULL DEFAULT 0,
            history_limit INTEGER NOT NULL DEFAULT 5000,
            enabled INTEGER NOT NULL DEFAULT 1,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_mqtt_subs_credential ON mqtt_subscriptions (credential_id);
        CREATE UNIQUE INDEX IF NOT EXISTS idx_mqtt_subs_unique ON mqtt_subscriptions (credential_id, topic_filter);
        CREATE TABLE IF NOT EXISTS mqtt_latest (
            credential_id TEXT NOT NULL REFERENCES vault_credentials(id) ON DELETE CASCADE,
            topic TEXT NOT NULL,
            payload TEXT,
            is_binary INTEGER NOT NULL DEFAULT 0,
            payload_bytes INTEGER NOT NULL DEFAULT 0,
            qos INTEGER NOT NULL DEFAULT 0,
            retain INTEGER NOT NULL DEFAULT 0,
            received_at INTEGER NOT NULL,
            PRIMARY KEY (credential_id, topic)
        );
        CREATE INDEX IF NOT EXISTS idx_mqtt_latest_received ON mqtt_latest (received_at);
        CREATE TABLE IF NOT EXISTS mqtt_messages (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            credential_id TEXT NOT NULL REFERENCES vault_credentials(id) ON DELETE CASCADE,
            topic TEXT NOT NULL,
            payload TEXT,
            is_binary INTEGER NOT NULL DEFAULT 0,
            payload_bytes INTEGER NOT NULL DEFAULT 0,
            qos INTEGER NOT NULL DEFAULT 0,
            retain INTEGER NOT NULL DEFAULT 0,
            received_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_mqtt_msgs_topic_time
            ON mqtt_messages (credential_id, topic, received_at DESC);
        CREATE INDEX IF NOT EXISTS idx_mqtt_msgs_time ON mqtt_messages (received_at);
    )sql"},
    {31, "MQTT topic 别名", "mqtt_topic_aliases", R"sql(
        CREATE TABLE IF NOT EXISTS mqtt_topic_aliases (
            id TEXT PRIMARY KEY NOT NULL,
            credential_id TEXT NOT NULL REFERENCES vault_credentials(id) ON DELETE CASCADE,
            topic_pattern TEXT NOT NULL,
            alias TEXT NOT NULL,
            unit TEXT,
            device_group TEXT,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_mqtt_alias_credential ON mqtt_topic_aliases (credential_id);
        CREATE UNIQUE INDEX IF NOT EXISTS idx_mqtt_alias_unique
            ON mqtt_topic_aliases (credential_id, topic_pattern);
    )sql"},
    {32, "历史保留下沉到 topic 粒度", "mqtt_topic_aliases.keep_history", R"sql(
        ALTER TABLE mqtt_topic_aliases ADD COLUMN keep_history INTEGER;
        ALTER TABLE mqtt_topic_aliases ADD COLUMN history_limit INTEGER;
    )sql"},
    {33, "能力表加 user_pinned", "vault_capabilities.user_pinned", R"sql(
        ALTER TABLE vault_capabilities ADD COLUMN user_pinned INTEGER NOT NULL DEFAULT 0;
        UPDATE vault_capabilities SET user_pinned = 1 WHERE is_builtin = 1 AND enabled = 0;
    )sql"},
    {34, "能力白名单里的旧工具名改写为合并后的 git_*", {}, {}, migrate_tool_names_v34},
    {35, "本机哨兵：目录体量巡检", "sentry_watched_dirs", R"sql(
        CREATE TABLE IF NOT EXISTS sentry_watched_dirs (
            id TEXT PRIMARY KEY,
            path TEXT NOT NULL,
            display_path TEXT NOT NULL,
            label TEXT NOT NULL,
            enabled INTEGER NOT NULL DEFAULT 1,
            source TEXT NOT NULL DEFAULT 'manual',
            created_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_sentry_dirs_enabled ON sentry_watched_dirs (enabled);
        CREATE TABLE IF NOT EXISTS sentry_dir_samples (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            dir_id TEXT NOT NULL,
            size_bytes INTEGER NOT NULL DEFAULT 0,
            file_count INTEGER NOT NULL DEFAULT 0,
            skipped_count INTEGER NOT NULL DEFAULT 0,
            status TEXT NOT NULL DEFAULT 'complete',
            started_at INTEGER NOT NULL,
            finished_at INTEGER NOT NULL,
            FOREIGN KEY (dir_id) REFERENCES sentry_watched_dirs(id) ON DELETE CASCADE
        );
        CREATE INDEX IF NOT EXISTS idx_sentry_samples_dir ON sentry_dir_samples (dir_id, finished_at DESC);
        CREATE INDEX IF NOT EXISTS idx_sentry_samples_time ON sentry_dir_samples (finished_at);
    )sql"},
    {36, "模型服务 base_url 补全版本段", {}, {}, migrate_llm_base_url_v36},
    {37, "邮件 INBOX 重复行并入 inbox", {}, {}, migrate_inbox_case_v37},
    {38, "主密钥指纹 + 包裹存储的派生钥匙", "vault_meta", R"sql(
        CREATE TABLE IF NOT EXISTS vault_meta (
            key TEXT PRIMARY KEY NOT NULL,
            value TEXT NOT NULL,
            updated_at TEXT DEFAULT (datetime('now','localtime'))
        );
        CREATE TABLE IF NOT EXISTS vault_wrapped_keys (
            id TEXT PRIMARY KEY NOT NULL,
            cipher BLOB NOT NULL,
            nonce BLOB NOT NULL,
            created_at TEXT DEFAULT (datetime('now','localtime')),
            updated_at TEXT DEFAULT (datetime('now','localtime'))
        );
    )sql"},
    {39, "对话历史", "chat_history", R"sql(
        CREATE TABLE IF NOT EXISTS chat_history (
            key TEXT PRIMARY KEY NOT NULL,
            value TEXT NOT NULL,
            updated_at TEXT DEFAULT (datetime('now','localtime'))
        );
    )sql"},
    {40, "浏览环境", "browser_envs", R"sql(
        CREATE TABLE IF NOT EXISTS browser_envs (
            id TEXT PRIMARY KEY NOT NULL,
            name TEXT NOT NULL,
            color TEXT NOT NULL,
            group_name TEXT NOT NULL DEFAULT '',
            net_mode TEXT NOT NULL DEFAULT 'rules',
            proxy_kind TEXT NOT NULL DEFAULT 'socks5',
            proxy_host TEXT NOT NULL DEFAULT '',
            proxy_port INTEGER NOT NULL DEFAULT 0,
            proxy_user TEXT NOT NULL DEFAULT '',
            on_fail TEXT NOT NULL DEFAULT 'block',
            fingerprint TEXT NOT NULL DEFAULT '{}',
            start_url TEXT NOT NULL DEFAULT '',
            note TEXT NOT NULL DEFAULT '',
            sort_order INTEGER NOT NULL DEFAULT 0,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL,
            last_used_at INTEGER
        );
        CREATE TABLE IF NOT EXISTS browser_cred_bindings (
            credential_id TEXT PRIMARY KEY NOT NULL REFERENCES vault_credentials(id) ON DELETE CASCADE,
            env_id TEXT NOT NULL REFERENCES browser_envs(id) ON DELETE CASCADE
        );
        CREATE INDEX IF NOT EXISTS idx_browser_cred_bindings_env ON browser_cred_bindings (env_id);
    )sql"},
    {41, "浏览器收藏夹", "browser_favorites", R"sql(
        CREATE TABLE IF NOT EXISTS browser_favorites (
            id TEXT PRIMARY KEY NOT NULL,
            parent_id TEXT NOT NULL,
            kind TEXT NOT NULL,
            title TEXT NOT NULL DEFAULT '',
            url TEXT NOT NULL DEFAULT '',
            position INTEGER NOT NULL DEFAULT 0,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_browser_favorites_parent ON browser_favorites (parent_id, position);
        CREATE INDEX IF NOT EXISTS idx_browser_favorites_url ON browser_favorites (url);
    )sql"},
    {42, "网站图标", "browser_favicons", R"sql(
        CREATE TABLE IF NOT EXISTS browser_favicons (
            host TEXT PRIMARY KEY NOT NULL,
            mime TEXT NOT NULL,
            data BLOB NOT NULL,
            updated_at INTEGER NOT NULL
        );
    )sql"},
    {43, "浏览记录", "browser_history", R"sql(
        CREATE TABLE IF NOT EXISTS browser_history (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            env_id TEXT NOT NULL,
            url TEXT NOT NULL,
            title TEXT NOT NULL DEFAULT '',
            visit_count INTEGER NOT NULL DEFAULT 1,
            last_visit INTEGER NOT NULL,
            UNIQUE(env_id, url)
        );
        CREATE INDEX IF NOT EXISTS idx_browser_history_last ON browser_history (last_visit);
    )sql"},
    {44, "从不保存密码的网站", "browser_password_never", R"sql(
        CREATE TABLE IF NOT EXISTS browser_password_never (
            site TEXT PRIMARY KEY NOT NULL,
            created_at INTEGER NOT NULL
        );
    )sql"},
    {45, "浏览器下载记录", "browser_downloads", R"sql(
        CREATE TABLE IF NOT EXISTS browser_downloads (
            id INTEGER PRIMARY KEY,
            env_id TEXT NOT NULL,
            url TEXT NOT NULL,
            site TEXT NOT NULL,
            name TEXT NOT NULL,
            path TEXT NOT NULL,
            total INTEGER,
            received INTEGER NOT NULL DEFAULT 0,
            state TEXT NOT NULL,
            error TEXT,
            started_at INTEGER NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_browser_downloads_env ON browser_downloads (env_id);
    )sql"},
    {46, "浏览器扩展", "browser_extensions", R"sql(
        CREATE TABLE IF NOT EXISTS browser_extensions (
            id TEXT PRIMARY KEY NOT NULL,
            runtime_id TEXT,
            name TEXT NOT NULL,
            version TEXT NOT NULL,
            description TEXT NOT NULL DEFAULT '',
            source TEXT NOT NULL,
            store_url TEXT,
            options_page TEXT,
            popup_page TEXT,
            icon_path TEXT,
            signature TEXT NOT NULL,
            risk_level TEXT NOT NULL,
            report TEXT NOT NULL,
            installed_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        );
        CREATE TABLE IF NOT EXISTS browser_extension_envs (
            ext_id TEXT NOT NULL REFERENCES browser_extensions(id) ON DELETE CASCADE,
            env_id TEXT NOT NULL,
            PRIMARY KEY (ext_id, env_id)
        );
        CREATE INDEX IF NOT EXISTS idx_browser_extension_envs_env ON browser_extension_envs (env_id);
    )sql"},
    {47, "凭据密码历史", "vault_credential_history", R"sql(
        CREATE TABLE IF NOT EXISTS vault_credential_history (
            id TEXT PRIMARY KEY NOT NULL,
            credential_id TEXT NOT NULL REFERENCES vault_credentials(id) ON DELETE CASCADE,
            value_encrypted BLOB NOT NULL,
            nonce BLOB NOT NULL,
            changed_at INTEGER NOT NULL,
            source TEXT NOT NULL
        );
        CREATE INDEX IF NOT EXISTS idx_vault_credential_history_cred
            ON vault_credential_history (credential_id, changed_at DESC);
    )sql"},
    // Browser history: what the address bar reads on each key stroke, without a scan of every visit.
    {48, "浏览记录检索", "browser_history_search", R"sql(
        CREATE INDEX IF NOT EXISTS idx_browser_history_visits
            ON browser_history (visit_count DESC, last_visit DESC, url, title);
        CREATE VIRTUAL TABLE IF NOT EXISTS browser_history_search USING fts5(
            url, title, content='browser_history', content_rowid='id', tokenize='trigram');
        INSERT INTO browser_history_search (browser_history_search) VALUES ('rebuild');
        CREATE TRIGGER IF NOT EXISTS browser_history_search_insert AFTER INSERT ON browser_history BEGIN
            INSERT INTO browser_history_search (rowid, url, title) VALUES (new.id, new.url, new.title);
        END;
        CREATE TRIGGER IF NOT EXISTS browser_history_search_delete AFTER DELETE ON browser_history BEGIN
            INSERT INTO browser_history_search (browser_history_search, rowid, url, title)
                VALUES ('delete', old.id, old.url, old.title);
        END;
        CREATE TRIGGER IF NOT EXISTS browser_history_search_update AFTER UPDATE OF url, title ON browser_history BEGIN
            INSERT INTO browser_history_search (browser_history_search, rowid, url, title)
                VALUES ('delete', old.id, old.url, old.title);
            INSERT INTO browser_history_search (rowid, url, title) VALUES (new.id, new.url, new.title);
        END;
    )sql"},
    // Site permissions: the answers each environment's sites were given to keep.
    {49, "网站权限", "browser_site_permissions", R"sql(
        CREATE TABLE IF NOT EXISTS browser_site_permissions (
            env_id TEXT NOT NULL,
            origin TEXT NOT NULL,
            kind TEXT NOT NULL,
            allowed INTEGER NOT NULL,
            updated_at INTEGER NOT NULL,
            PRIMARY KEY (env_id, origin, kind)
        );
    )sql"},
    // Browser history: a text of two letters is too short for the search index's pieces of three; the pieces that
    // begin with it, and the addresses and titles that end with it, find it without a pass over every visit.
    {50, "浏览记录两字检索", "browser_history_terms", R"sql(
        CREATE INDEX IF NOT EXISTS idx_browser_history_url_end ON browser_history (lower(substr(url, -2)));
        CREATE INDEX IF NOT EXISTS idx_browser_history_title_end ON browser_history (lower(substr(title, -2)));
        CREATE VIRTUAL TABLE IF NOT EXISTS browser_history_terms USING fts5vocab(browser_history_search, row);
    )sql"},
    // Credentials: a page of the listing, newest change first and equal times as they were added, read without a sort
    // of every credential.
    {51, "vault_credentials.updated_at 索引", "idx_vault_credentials_updated", R"sql(
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_updated
            ON vault_credentials (updated_at DESC) WHERE deleted_at IS NULL;
    )sql"},
    // Credentials: a page of the listing in any order, of every kind or of one, read without a sort of every match.
    // Equal values list in the order they were added in both directions, and an index walked backwards reverses that
    // too, so each direction has an index of its own; names are unique, so one serves both.
    {52, "vault_credentials 各排序索引", "idx_vault_credentials_kind_name", R"sql(
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_updated_up
            ON vault_credentials (updated_at) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_created_down
            ON vault_credentials (created_at DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_created_up
            ON vault_credentials (created_at) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_use_count_down
            ON vault_credentials (use_count DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_use_count_up
            ON vault_credentials (use_count) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_last_used_down
            ON vault_credentials (last_used_at DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_last_used_up
            ON vault_credentials (last_used_at) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_expires_down
            ON vault_credentials (expires_at DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_expires_up
            ON vault_credentials (expires_at) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_updated_down
            ON vault_credentials (kind, updated_at DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_updated_up
            ON vault_credentials (kind, updated_at) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_created_down
            ON vault_credentials (kind, created_at DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_created_up
            ON vault_credentials (kind, created_at) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_use_count_down
            ON vault_credentials (kind, use_count DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_use_count_up
            ON vault_credentials (kind, use_count) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_last_used_down
            ON vault_credentials (kind, last_used_at DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_last_used_up
            ON vault_credentials (kind, last_used_at) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_expires_down
            ON vault_credentials (kind, expires_at DESC) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_expires_up
            ON vault_credentials (kind, expires_at) WHERE deleted_at IS NULL;
        CREATE INDEX IF NOT EXISTS idx_vault_credentials_kind_name
            ON vault_credentials (kind, name) WHERE deleted_at IS NULL;
    )sql"},
    // Credentials: how many of each kind there are, kept by every write, so that a page's total is read rather than
    // counted over every credential.
    {53, "vault_credentials 各类计数", "vault_credential_counts", R"sql(
        CREATE TABLE IF NOT EXISTS vault_credential_counts (
            kind TEXT PRIMARY KEY NOT NULL,
            live INTEGER NOT NULL
        ) WITHOUT ROWID;
        INSERT INTO vault_credential_counts (kind, live)
            SELECT kind, count(*) FROM vault_credentials WHERE deleted_at IS NULL GROUP BY kind;
        CREATE TRIGGER IF NOT EXISTS vault_credential_counts_insert AFTER INSERT ON vault_credentials
        WHEN new.deleted_at IS NULL BEGIN
            INSERT INTO vault_credential_counts (kind, live) VALUES (new.kind, 1)
                ON CONFLICT (kind) DO UPDATE SET live = live + 1;
        END;
        CREATE TRIGGER IF NOT EXISTS vault_credential_counts_delete AFTER DELETE ON vault_credentials
        WHEN old.deleted_at IS NULL BEGIN
            UPDATE vault_credential_counts SET live = live - 1 WHERE kind = old.kind;
        END;
        CREATE TRIGGER IF NOT EXISTS vault_credential_counts_update AFTER UPDATE OF kind, deleted_at ON vault_credentials
        BEGIN
            UPDATE vault_credential_counts SET live = live - 1 WHERE kind = old.kind AND old.deleted_at IS NULL;
            INSERT INTO vault_credential_counts (kind, live) SELECT new.kind, 1 WHERE new.deleted_at IS NULL
                ON CONFLICT (kind) DO UPDATE SET live = live + 1;
        END;
    )sql"},
};

}  // namespace

// Returns the steps in ascending order of their numbers. The span points into an array with static
// storage, so nothing is copied and the view stays valid for as long as the program runs. A new
// step goes at the end with the next number, 54 after the present last one; putting it further up
// would place it before steps that existing databases have already been through.
std::span<const MigrationStep> migration_steps() {
    // Not every step can be repeated on its own result. CREATE with IF NOT EXISTS can, but
    // SQLite's ADD COLUMN fails when the column is there, as in step 2. IF NOT EXISTS also keeps
    // an old definition, which is why step 25 drops its unique index before creating it with
    // source added. Triggers see only later writes, so step 48 rebuilds the search index from the
    // existing rows, and step 53 first counts the credentials: with three live rows of one kind it
    // stores 3, and the next insert makes it 4.
    return steps;
}

}  // namespace tavik::store
