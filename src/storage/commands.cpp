/*
 * Registers the storage browser's commands and ties them to bucket operations. Commands that work
 * on a bucket go through Browser::on_bucket, which loads the credential, collects its secrets for
 * masking, opens the bucket and runs the command's work on it; the public URL needs the credential
 * alone. Handlers capture the Browser by value, but it holds references, so the access and
 * transport objects must live as long as the handlers can run.
 */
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

    /// The storage browser's own credential. Its secrets mask what the store says, as they do for the tools.
    Result<S3Cred> credential(const string& name, vault::RedactionBag& secrets) const {
        const auto opened = TRY(access.load_credential_for_kind(name));
        // Added before the value is parsed, so the bag is filled even if the value can't be read
        // as a store's credential.
        secrets.add_credential(opened.kind, opened.value);
        auto cred = TRY(read_s3_cred(name, opened.value, CredentialWording::Browser));
        // Any kind of credential whose value reads as a store's will do, and its kind may not name this member.
        secrets.add(cred.secret_access_key.expose());
        return cred;
    }

    /// Runs one command's work on the named bucket, or else the credential's default.
    template <class Work>
    auto on_bucket(const string& name, const BucketName& bucket, stop_token stop, Work work) const
        -> decltype(work(std::declval<const Bucket&>())) {
        // The opened bucket refers to this bag as its quoter, so the bag must outlive it, and the
        // work must not keep the bucket after returning.
        vault::RedactionBag secrets;
        // The credential is an argument of open, so the bag is filled before open runs. The
        // declared return type lets an error from either step leave as the work's own result type.
        const auto opened = TRY(Bucket::open(transport, secrets, TRY(credential(name, secrets)), bucket, stop));
        return work(opened);
    }
};

// The argument names stand in the order of the handler's parameters. The stop token comes last and
// is not in the list.
void register_folder_commands(CommandTable& table, Browser browser) {
    table.async(
        "storage_list", {"credentialName", "bucket", "prefix"},
        [=](string name, BucketName bucket, std::optional<string> prefix, stop_token stop) -> Result<StorageListing> {
            // The work can capture by reference because on_bucket runs it before returning. A
            // missing prefix lists the top level of the bucket.
            return browser.on_bucket(name, bucket, stop,
                                     [&](const Bucket& b) { return b.list_folder(prefix.value_or("")); });
        });
    table.async("storage_create_folder", {"credentialName", "bucket", "folderKey"},
                [=](string name, BucketName bucket, string key, stop_token stop) -> Status {
                    return browser.on_bucket(name, bucket, stop, [&](const Bucket& b) { return b.create_folder(key); });
                });
    table.async("storage_delete_folder", {"credentialName", "bucket", "folderPrefix"},
                [=](string name, BucketName bucket, string prefix, stop_token stop) -> Result<uint64_t> {
                    // The count that goes back includes the folder's own marker, if there is one.
                    return browser.on_bucket(name, bucket, stop,
                                             [&](const Bucket& b) { return b.remove_folder(prefix); });
                });
}

void register_transfer_commands(CommandTable& table, Browser browser) {
    table.async("storage_upload", {"credentialName", "bucket", "objectKey", "fileLocalPath"},
                [=](string name, BucketName bucket, string key, string path, stop_token stop) -> Result<uint64_t> {
                    return browser.on_bucket(name, bucket, stop, [&](const Bucket& b) -> Result<uint64_t> {
                        return TRY(s3_upload_file(b, key, path)).size;
                    });
                });
    table.async("storage_upload_bytes", {"credentialName", "bucket", "objectKey", "data"},
                [=](string name, BucketName bucket, string key, std::vector<uint8_t> data,
                    stop_token stop) -> Result<uint64_t> {
                    return browser.on_bucket(name, bucket, stop, [&](const Bucket& b) {
                        // The whole object is in memory here, copied from the byte array into a
                        // string, and goes out as a single PUT.
                        return b.put(key, string(data.begin(), data.end()));
                    });
                });
    table.async("storage_download", {"credentialName", "bucket", "objectKey", "destPath"},
                [=](string name, BucketName bucket, string key, string dest, stop_token stop) -> Result<uint64_t> {
                    return browser.on_bucket(name, bucket, stop,
                                             [&](const Bucket& b) { return b.download(key, dest); });
                });
}

void register_object_commands(CommandTable& table, Browser browser) {
    table.async("storage_delete", {"credentialName", "bucket", "objectKey"},
                [=](string name, BucketName bucket, string key, stop_token stop) -> Status {
                    return browser.on_bucket(name, bucket, stop, [&](const Bucket& b) { return b.remove(key); });
                });
    table.async("storage_copy", {"credentialName", "srcBucket", "srcKey", "destBucket", "destKey"},
                [=](string name, BucketName from_bucket, string from, BucketName to_bucket, string to,
                    stop_token stop) -> Status {
                    return browser.on_bucket(name, from_bucket, stop, [&](const Bucket& source) -> Status {
                        // source.name is the resolved bucket, which matters when the command named
                        // none. A missing destination means the credential's default bucket, not
                        // the source's. The new key that copy_from returns is dropped.
                        TRY(TRY(source.sibling(to_bucket)).copy_from(source.name, from, to));
                        return {};
                    });
                });
    table.async("storage_rename", {"credentialName", "bucket", "srcKey", "destKey"},
                [=](string name, BucketName bucket, string from, string to, stop_token stop) -> Status {
                    return browser.on_bucket(name, bucket, stop, [&](const Bucket& b) { return b.rename(from, to); });
                });
    table.sync("storage_presign", {"credentialName", "bucket", "objectKey", "method", "expiresSecs"},
               [=](string name, BucketName bucket, string key, string method,
                   std::optional<uint32_t> seconds) -> Result<string> {
                   // An empty stop token never asks to stop. Presigning computes a URL and sends
                   // the store nothing that would need stopping.
                   return browser.on_bucket(name, bucket, {},
                                            [&](const Bucket& b) { return b.presign(method, key, seconds); });
               });
    table.sync("storage_public_url", {"credentialName", "objectKey"}, [=](string name, string key) -> Result<string> {
        // credential needs a bag to fill, though nothing in this handler quotes through it.
        vault::RedactionBag secrets;
        return public_url(TRY(browser.credential(name, secrets)), key);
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
