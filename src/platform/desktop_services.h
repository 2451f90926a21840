#pragma once

#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/login_item.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/session.h"
#include "platform/tab_pages.h"
#include "platform/tray.h"
#include "platform/user_verifier.h"
#include "platform/windows.h"

namespace tavik::platform {

/// A desktop, as the program's set-up receives it. Features take only the members that they need.
struct DesktopServices {
    Windows& windows;
    Tray& tray;
    Clipboard& clipboard;
    Notifications& notifications;
    Dialogs& dialogs;
    Opener& opener;
    UserVerifier& verifier;
    LoginItem& login_item;
    SessionSignals& session;
    TabPages& tab_pages;
};

}  // namespace tavik::platform
