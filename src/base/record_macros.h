#pragma once

// The machinery of the declarations that record.h explains.

#define TAVIK_RECORD(Name, ...) TAVIK_RECORD_WITH_CASE(Name, Snake, __VA_ARGS__)
#define TAVIK_CAMEL_RECORD(Name, ...) TAVIK_RECORD_WITH_CASE(Name, Camel, __VA_ARGS__)

/// The enumerators must count up from zero.
#define TAVIK_ENUM(Name, ...)                                  \
    [[maybe_unused]] constexpr auto tavik_enum_names(Name) {   \
        return std::to_array<std::string_view>({__VA_ARGS__}); \
    }

#define TAVIK_RECORD_WITH_CASE(Name, Case, ...)                                              \
    template <class Self, class Visitor>                                                     \
    void tavik_record_fields(const Name*, [[maybe_unused]] Self& record, Visitor& visitor) { \
        visitor.begin(#Name, ::tavik::detail::KeyCase::Case);                                \
        __VA_OPT__(TAVIK_RESCAN(TAVIK_EACH_FIELD(__VA_ARGS__)))                              \
    }

// A field is `name` or `(name, rule...)`; TAVIK_BARE gives the contents of either.
#define TAVIK_BARE(field) TAVIK_DROP_MARK(TAVIK_MARK field)
#define TAVIK_MARK(...) TAVIK_MARK __VA_ARGS__
#define TAVIK_DROP_MARK(...) TAVIK_PASTE_DROP(__VA_ARGS__)
#define TAVIK_PASTE_DROP(...) TAVIK_DROPPED_##__VA_ARGS__
#define TAVIK_DROPPED_TAVIK_MARK

#define TAVIK_FIELD(...) TAVIK_VISIT_FIELD(__VA_ARGS__)
#define TAVIK_VISIT_FIELD(name, ...)                                                                           \
    {                                                                                                          \
        __VA_OPT__(using ::tavik::detail::field_rules::defaulted; using ::tavik::detail::field_rules::key;     \
                   using ::tavik::detail::field_rules::omit_empty; using ::tavik::detail::field_rules::alias;) \
        visitor.field(record.name, #name, ::tavik::detail::merge_rules({__VA_ARGS__}));                        \
    }

// Macros can't recurse, so each step leaves the next one for a later scan; the scans below allow some 80 fields.
#define TAVIK_EACH_FIELD(field, ...) \
    TAVIK_FIELD(TAVIK_BARE(field)) __VA_OPT__(TAVIK_NEXT_FIELD TAVIK_PARENTHESES(__VA_ARGS__))
#define TAVIK_NEXT_FIELD() TAVIK_EACH_FIELD
#define TAVIK_PARENTHESES ()
#define TAVIK_RESCAN(...) TAVIK_RESCAN_2(TAVIK_RESCAN_2(TAVIK_RESCAN_2(TAVIK_RESCAN_2(__VA_ARGS__))))
#define TAVIK_RESCAN_2(...) TAVIK_RESCAN_1(TAVIK_RESCAN_1(TAVIK_RESCAN_1(TAVIK_RESCAN_1(__VA_ARGS__))))
#define TAVIK_RESCAN_1(...) TAVIK_RESCAN_0(TAVIK_RESCAN_0(TAVIK_RESCAN_0(TAVIK_RESCAN_0(__VA_ARGS__))))
#define TAVIK_RESCAN_0(...) __VA_ARGS__
