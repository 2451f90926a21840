#include "storage/commands.h"

#include "storage/upload.h"

namespace tavik::storage {
namespace {

using std::stop_token;
using std::string;
using BucketName = std::optional<std::string>;

struct Browser {
    const vault::UserAccess& access;
    const Transport& transport;

    Result<S3Cred> credential(const string& name) const {
        const auto opened = TRY(access.load_credential_for_kind(name));
        return TRY_OR(parse_s3_cred(opened.value),
                      invalid_input("凭据 '{}' 不是合法 S3 凭据 JSON: {}", name, error.text));
    }

    Result<Bucket> open(const string& name, const BucketName& bucket, stop_token stop) const {
        return Bucket::open(transport, TRY(credential(name)), bucket, stop);
    }
};

void register_folder_commands(CommandTable& table, Browser browser) {
    table.async(
        "storage_list", {"credentialName", "bucket", "prefix"},
        [=](string name, BucketName bucket, std::optional<string> prefix, stop_token stop) -> Result<StorageListing> {
            return TRY(browser.open(name, bucket, stop)).list_folder(prefix.value_or(""));
        });
    table.async("storage_create_folder", {"credentialName", "bucket", "folderKey"},
                [=](string name, BucketName bucket, string key, stop_token stop) -> Status {
                    return TRY(browser.open(name, bucket, stop)).create_folder(key);
                });
    table.async("storage_delete_folder", {"credentialName", "bucket", "folderPrefix"},
                [=](string name, BucketName bucket, string prefix, stop_token stop) -> Result<uint64_t> {
                    return TRY(browser.open(name, bucket, stop)).remove_folder(prefix);
                });
}

void register_transfer_commands(CommandTable& table, Browser browser) {
    table.async("storage_upload", {"credentialName", "bucket", "objectKey", "fileLocalPath"},
                [=](string name, BucketName bucket, string key, string path, stop_token stop) -> Result<uint64_t> {
                    const auto target = TRY(browser.open(name, bucket, stop));
                    return TRY(s3_upload_file(target, key, path)).size;
                });
    table.async("storage_upload_bytes", {"credentialName", "bucket", "objectKey", "data"},
                [=](string name, BucketName bucket, string key, std::vector<uint8_t> data,
                    stop_token stop) -> Result<uint64_t> {
                    return TRY(browser.open(name, bucket, stop)).put(key, string(data.begin(), data.end()));
                });
    table.async("storage_download", {"credentialName", "bucket", "objectKey", "destPath"},
                [=](string name, BucketName bucket, string key, string dest, stop_token stop) -> Result<uint64_t> {
                    return TRY(browser.open(name, bucket, stop)).download(key, dest);
                });
}

void register_object_commands(CommandTable& table, Browser browser) {
    table.async("storage_delete", {"credentialName", "bucket", "objectKey"},
                [=](string name, BucketName bucket, string key, stop_token stop) -> Status {
                    return TRY(browser.open(name, bucket, stop)).remove(key);
                });
    table.async("storage_copy", {"credentialName", "srcBucket", "srcKey", "destBucket", "destKey"},
                [=](string name, BucketName from_bucket, string from, BucketName to_bucket, string to,
                    stop_token stop) -> Status {
                    const auto source = TRY(browser.open(name, from_bucket, stop));
                    const auto target = TRY(Bucket::open(browser.transport, source.cred, to_bucket, stop));
                    TRY(target.copy_from(source.name, from, to));
                    return {};
                });
    table.async("storage_rename", {"credentialName", "bucket", "srcKey", "destKey"},
                [=](string name, BucketName bucket, string from, string to, stop_token stop) -> Status {
                    return TRY(browser.open(name, bucket, stop)).rename(from, to);
                });
    table.sync("storage_presign", {"credentialName", "bucket", "objectKey", "method", "expiresSecs"},
               [=](string name, BucketName bucket, string key, string method, std::optional<uint32_t> seconds)
                   -> Result<string> { return TRY(browser.open(name, bucket, {})).presign(method, key, seconds); });
    table.sync("storage_public_url", {"credentialName", "objectKey"}, [=](string name, string key) -> Result<string> {
        return public_url(TRY(browser.credential(name)), key);
    });
}

}  // namespace

void register_storage_commands(CommandTable& table, const vault::UserAccess& access, const Transport& transport) {
    const Browser browser{access, transport};
    register_folder_commands(table, browser);
    register_transfer_commands(table, browser);
    register_object_commands(table, browser);
}

}  // namespace tavik::storage
