/*
 * Brings a CRX file, a ZIP file or a folder into one unpacked form and then handles all three
 * alike. The steps depend on their order: the root is found, reserved entries are removed, the
 * manifest is read, a missing id is derived from its key, and the risk report is made from the
 * results. When a step returns an error the reading ends, and what was unpacked is not removed
 * here.
 */
#include "browser/extensions/package_reader.h"

#include "base/encoding.h"
#include "base/files.h"
#include "browser/extensions/crx.h"
#include "browser/extensions/manifest.h"
#include "browser/extensions/package_paths.h"
#include "browser/extensions/scan.h"
#include "browser/extensions/unpack.h"

namespace tavik::browser::extensions {
namespace {

Result<PackageBytes> package_bytes(const PackageInput& input) {
    // Bytes in memory win over the path. They are only borrowed, so `input` must outlive the
    // result.
    if (input.bytes) return PackageBytes::in_memory(*input.bytes);
    return PackageBytes::open(input.path);
}

/// Top-level entries whose names begin with "_" are the browser's own, except the messages.
void remove_reserved_entries(const fs::path& root) {
    // Done as far as possible: a folder that cannot be listed or an entry that cannot be removed
    // does not stop the reading.
    auto entries = list_folder(root);
    if (!entries) return;
    for (const auto& entry : *entries) {
        const auto name = entry.filename().string();
        if (!name.starts_with('_') || name == "_locales") continue;
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
}

std::optional<std::string> manifest_key_id(const fs::path& root) {
    // Parses the manifest again to get at the key's text. A key that is missing or not Base64
    // gives no id rather than an error.
    auto manifest = parse_manifest_json(root);
    if (!manifest) return std::nullopt;
    const auto key = string_at(*manifest, "key");
    if (!key) return std::nullopt;
    const auto der = base64_decode(*key);
    if (!der) return std::nullopt;
    return extension_id_from_key(*der);
}

}  // namespace

Result<fs::path> find_extension_root(const fs::path& unpacked) {
    if (path_exists(unpacked / "manifest.json")) return unpacked;
    auto entries = TRY(list_folder(unpacked));
    std::vector<fs::path> folders;
    for (const auto& entry : entries) {
        std::error_code error;
        // Does not follow links, so a link to a folder is not taken for one. `__MACOSX` is what
        // macOS adds to its archives; counted, it would make a second folder.
        const auto status = fs::symlink_status(entry, error);
        if (error || !fs::is_directory(status) || entry.filename() == "__MACOSX") continue;
        folders.push_back(entry);
    }
    // Covers an archive that wraps the extension in one folder, one level deep. Two folders are
    // refused even if only one holds a manifest.
    if (folders.size() == 1 && path_exists(folders.front() / "manifest.json")) return folders.front();
    return invalid_input("找不到 manifest.json，这不是浏览器扩展");
}

Result<ExtensionPackage> read_extension_package(const PackageInput& input, const fs::path& work_folder,
                                                std::string_view language, const Clock& clock) {
    const auto unpacked = work_folder / "ext";
    ExtensionPackage package{.work_folder = work_folder, .source = input.source};
    switch (input.form) {
        case PackageInput::Form::Crx: {
            const auto bytes = TRY(package_bytes(input));
            auto crx = TRY(read_crx(bytes));
            // Compared before unpacking, so a package with another id writes nothing to the work
            // folder.
            if (input.expected_id && *input.expected_id != crx.id)
                return dangerous_operation("下载到的扩展和商店里的不是同一个（ID 对不上），已停止安装");
            TRY(extract_archive(bytes, crx.archive_offset, unpacked));
            package.id = std::move(crx.id);
            package.public_key = std::move(crx.public_key);
            package.signature = crx.signature;
            package.store_url = input.store_url;
            break;
        }
        case PackageInput::Form::Zip: {
            const auto bytes = TRY(package_bytes(input));
            TRY(extract_archive(bytes, 0, unpacked));
            package.signature = ExtSignature::None;
            package.source = ExtSource::ZipFile;
            break;
        }
        case PackageInput::Form::Folder:
            TRY(copy_extension_folder(input.path, unpacked));
            package.signature = ExtSignature::None;
            package.source = ExtSource::Folder;
            break;
    }
    package.root = TRY(find_extension_root(unpacked));
    // Must follow the search for the root, as only entries directly below the root are looked at.
    // `_locales` stays because `read_manifest` takes messages from it.
    remove_reserved_entries(package.root);
    package.manifest = TRY(read_manifest(package.root, language));
    // An id from the CRX is kept. A ZIP file or folder gets one only through a manifest key, and
    // otherwise stays without.
    if (!package.id && package.manifest.has_key) package.id = manifest_key_id(package.root);
    package.report = assess_extension_risk(package.signature, package.source, package.manifest, package.root);
    package.read_at = clock.uptime();
    return package;
}

}  // namespace tavik::browser::extensions
