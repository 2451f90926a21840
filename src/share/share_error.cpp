/*
 * Turns a share failure into the user's text and into the program's error. An Io failure is passed
 * on whole, so its kind survives, while the others keep only their text.
 */
#include "share/share_error.h"

namespace tavik::share {

std::string ShareError::display() const {
    switch (kind) {
        case ShareErrorKind::NotASharePack:
            return "这不是 Tavik 分享包（文件头不匹配）";
        case ShareErrorKind::VersionTooNew:
            return fmt::format("分享包版本过新（v{}），请升级 Tavik 后再打开", version);
        case ShareErrorKind::WrongPassphrase:
            return "口令不正确，或分享包的文件头已被篡改";
        case ShareErrorKind::CorruptContent:
            return "分享包内容已损坏或被篡改（口令是对的）";
        case ShareErrorKind::Malformed:
            return "分享包结构异常：" + text;
        case ShareErrorKind::Message:
            return text;
        case ShareErrorKind::Io:
            return "IO 错误：" + io.text;
    }
    // Reached only if kind holds a value outside the enum, since each case above returns.
    return text;
}

AppError ShareError::to_app_error() const {
    if (kind == ShareErrorKind::Io) return io;
    return {ErrorKind::InvalidInput, display()};
}

}  // namespace tavik::share
