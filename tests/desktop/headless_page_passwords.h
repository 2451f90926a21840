#pragma once

#include <functional>

#include "platform/page_passwords.h"

namespace tavik::test {

/// The capture world as the test plays it: a page's address is what its pages record says.
class HeadlessPagePasswords final : public platform::PagePasswords {
public:
    using AddressOf = std::function<Result<std::string>(const std::string& label)>;
    explicit HeadlessPagePasswords(AddressOf address_of) : address_of_(std::move(address_of)) {}

    Result<std::string> page_address(const std::string& label) override { return address_of_(label); }
    void say(platform::CaptureMessage message) { capture_message.emit(message); }

private:
    AddressOf address_of_;
};

}  // namespace tavik::test
