#pragma once

#include <string>
#include <string_view>

namespace tavik::net {

/// Where outside services are, without a closing slash. Only tests hand in other values: the program has no setting
/// for them, since whoever could write it would receive the tokens.
struct ServiceAddresses {
    std::string github = "https://api.github.com";
    std::string github_upload = "https://uploads.github.com";
    std::string gitee = "https://gitee.com/api/v5";
    std::string gitcode = "https://api.gitcode.com/api/v5";
    /// For a credential that names no instance of its own.
    std::string gitlab = "https://gitlab.com";
    std::string maven_portal = "https://central.sonatype.com";
    std::string maven_repository = "https://repo1.maven.org/maven2";
    std::string crates_io = "https://crates.io";
    std::string docs_rs = "https://docs.rs";
    /// Not called: an imported code-signing profile records where the vendor's Windows signing client is offered.
    std::string signing_vendor = "https://www.evsign.cn";
    /// Language-model vendors: API hosts (the presets append their paths) and the pages where keys are obtained.
    std::string llm_anthropic = "https://api.anthropic.com";
    std::string llm_anthropic_keys = "https://console.anthropic.com";
    std::string llm_deepseek = "https://api.deepseek.com";
    std::string llm_deepseek_keys = "https://platform.deepseek.com";
    std::string llm_zhipu = "https://open.bigmodel.cn";
    std::string llm_zhipu_keys = "https://bigmodel.cn";
    std::string llm_qwen = "https://dashscope.aliyuncs.com";
    std::string llm_qwen_keys = "https://bailian.console.aliyun.com";
    std::string llm_moonshot = "https://api.moonshot.cn";
    std::string llm_moonshot_international = "https://api.moonshot.ai";
    std::string llm_moonshot_keys = "https://platform.moonshot.cn";
    std::string llm_siliconflow = "https://api.siliconflow.cn";
    std::string llm_siliconflow_keys = "https://cloud.siliconflow.cn";
    std::string llm_volcengine = "https://ark.cn-beijing.volces.com";
    std::string llm_volcengine_keys = "https://console.volcengine.com";
    std::string llm_tencent = "https://tokenhub.tencentmaas.com";
    std::string llm_tencent_keys = "https://console.cloud.tencent.com";
    std::string llm_minimax = "https://api.minimaxi.com";
    std::string llm_minimax_second = "https://api.minimax.chat";
    std::string llm_qianfan = "https://qianfan.baidubce.com";
    std::string llm_stepfun = "https://api.stepfun.com";
    std::string llm_baichuan = "https://api.baichuan-ai.com";
    std::string llm_mimo = "https://api.xiaomimimo.com";
    std::string llm_openai = "https://api.openai.com";
    std::string llm_openai_keys = "https://platform.openai.com";
    std::string llm_openrouter = "https://openrouter.ai";
    std::string llm_gemini = "https://generativelanguage.googleapis.com";
    std::string llm_gemini_keys = "https://aistudio.google.com";
    std::string llm_groq = "https://api.groq.com";
    std::string llm_groq_keys = "https://console.groq.com";
    std::string llm_xai = "https://api.x.ai";
    std::string llm_xai_keys = "https://console.x.ai";
    std::string llm_together = "https://api.together.xyz";
    /// Mail accounts that sign in with OAuth: the identity platform (its `common` tenant's authorize and token
    /// endpoints), the resource that the mail scopes name, and the provider's IMAP and SMTP hosts.
    std::string mail_identity = "https://login.microsoftonline.com";
    std::string mail_outlook_resource = "https://outlook.office.com";
    std::string mail_outlook_imap = "outlook.office365.com";
    std::string mail_outlook_smtp = "smtp-mail.outlook.com";
    /// Where the exit probe asks about the address that a browsing environment leaves from: an IP-information
    /// service answering at /json, a CDN answering at /cdn-cgi/trace, and the page routed when none is given.
    std::string exit_ip_info = "https://ipinfo.io";
    std::string exit_trace = "https://www.cloudflare.com";
    std::string exit_test_page = "https://www.google.com/";
    /// Where someone without Tavik opens a share pack in the browser. Only shown, never called.
    std::string web_unlock = "https://tavik.brontex.com/unlock.html";
    /// The public database of mail providers' server settings, asked at "/v1.1/" and the mail domain.
    std::string mail_autoconfig = "https://autoconfig.thunderbird.net";
    /// Release folders, each with the manifest `latest.json` and a sub-folder for each version.
    std::string update_r2 = "https://pub-tavik.r2.dev/tavik/releases";
    std::string update_gitee = "https://gitee.com/brontex/tavik-releases/raw/master/releases";
    /// Base64 of the minisign public key file that releases are signed with. Empty: a packager sets it in the install
    /// tree's packaging file, and without it no package passes its check, and none is installed.
    std::string update_public_key;

    // Search suggestions of the address bar: each engine's public suggestion service.
    std::string suggest_bing = "https://api.bing.com";
    std::string suggest_google = "https://suggestqueries.google.com";
    std::string suggest_duckduckgo = "https://duckduckgo.com";
    std::string suggest_baidu = "https://www.baidu.com";
    // Browser extension stores: the update services that serve packages, and the detail pages that links name.
    std::string ext_chrome_update = "https://clients2.google.com";
    std::string ext_chrome_detail = "https://chromewebstore.google.com";
    /// The store's older host, whose links start with /webstore.
    std::string ext_chrome_legacy = "https://chrome.google.com";
    std::string ext_edge_update = "https://edge.microsoft.com";
    std::string ext_edge_detail = "https://microsoftedge.microsoft.com";
};

struct NamedService {
    std::string_view name;
    std::string ServiceAddresses::*address;
};

inline constexpr NamedService named_services[] = {
    {"github", &ServiceAddresses::github},
    {"github-upload", &ServiceAddresses::github_upload},
    {"gitee", &ServiceAddresses::gitee},
    {"gitcode", &ServiceAddresses::gitcode},
    {"gitlab", &ServiceAddresses::gitlab},
    {"maven-portal", &ServiceAddresses::maven_portal},
    {"maven-repository", &ServiceAddresses::maven_repository},
    {"crates-io", &ServiceAddresses::crates_io},
    {"docs-rs", &ServiceAddresses::docs_rs},
    {"signing-vendor", &ServiceAddresses::signing_vendor},
    {"llm-anthropic", &ServiceAddresses::llm_anthropic},
    {"llm-anthropic-keys", &ServiceAddresses::llm_anthropic_keys},
    {"llm-deepseek", &ServiceAddresses::llm_deepseek},
    {"llm-deepseek-keys", &ServiceAddresses::llm_deepseek_keys},
    {"llm-zhipu", &ServiceAddresses::llm_zhipu},
    {"llm-zhipu-keys", &ServiceAddresses::llm_zhipu_keys},
    {"llm-qwen", &ServiceAddresses::llm_qwen},
    {"llm-qwen-keys", &ServiceAddresses::llm_qwen_keys},
    {"llm-moonshot", &ServiceAddresses::llm_moonshot},
    {"llm-moonshot-international", &ServiceAddresses::llm_moonshot_international},
    {"llm-moonshot-keys", &ServiceAddresses::llm_moonshot_keys},
    {"llm-siliconflow", &ServiceAddresses::llm_siliconflow},
    {"llm-siliconflow-keys", &ServiceAddresses::llm_siliconflow_keys},
    {"llm-volcengine", &ServiceAddresses::llm_volcengine},
    {"llm-volcengine-keys", &ServiceAddresses::llm_volcengine_keys},
    {"llm-tencent", &ServiceAddresses::llm_tencent},
    {"llm-tencent-keys", &ServiceAddresses::llm_tencent_keys},
    {"llm-minimax", &ServiceAddresses::llm_minimax},
    {"llm-minimax-second", &ServiceAddresses::llm_minimax_second},
    {"llm-qianfan", &ServiceAddresses::llm_qianfan},
    {"llm-stepfun", &ServiceAddresses::llm_stepfun},
    {"llm-baichuan", &ServiceAddresses::llm_baichuan},
    {"llm-mimo", &ServiceAddresses::llm_mimo},
    {"llm-openai", &ServiceAddresses::llm_openai},
    {"llm-openai-keys", &ServiceAddresses::llm_openai_keys},
    {"llm-openrouter", &ServiceAddresses::llm_openrouter},
    {"llm-gemini", &ServiceAddresses::llm_gemini},
    {"llm-gemini-keys", &ServiceAddresses::llm_gemini_keys},
    {"llm-groq", &ServiceAddresses::llm_groq},
    {"llm-groq-keys", &ServiceAddresses::llm_groq_keys},
    {"llm-xai", &ServiceAddresses::llm_xai},
    {"llm-xai-keys", &ServiceAddresses::llm_xai_keys},
    {"llm-together", &ServiceAddresses::llm_together},
    {"mail-identity", &ServiceAddresses::mail_identity},
    {"mail-outlook-resource", &ServiceAddresses::mail_outlook_resource},
    {"mail-outlook-imap", &ServiceAddresses::mail_outlook_imap},
    {"mail-outlook-smtp", &ServiceAddresses::mail_outlook_smtp},
    {"exit-ip-info", &ServiceAddresses::exit_ip_info},
    {"exit-trace", &ServiceAddresses::exit_trace},
    {"exit-test-page", &ServiceAddresses::exit_test_page},
    {"mail-autoconfig", &ServiceAddresses::mail_autoconfig},
    {"update-r2", &ServiceAddresses::update_r2},
    {"update-gitee", &ServiceAddresses::update_gitee},
    // Search suggestions.
    {"suggest-bing", &ServiceAddresses::suggest_bing},
    {"suggest-google", &ServiceAddresses::suggest_google},
    {"suggest-duckduckgo", &ServiceAddresses::suggest_duckduckgo},
    {"suggest-baidu", &ServiceAddresses::suggest_baidu},
    {"ext-chrome-update", &ServiceAddresses::ext_chrome_update},
    {"ext-chrome-detail", &ServiceAddresses::ext_chrome_detail},
    {"ext-chrome-legacy", &ServiceAddresses::ext_chrome_legacy},
    {"ext-edge-update", &ServiceAddresses::ext_edge_update},
    {"ext-edge-detail", &ServiceAddresses::ext_edge_detail},
};

}  // namespace tavik::net
