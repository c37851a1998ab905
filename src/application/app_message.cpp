#include "application/app_message.hpp"

#include <new>

namespace yurn {

namespace {

template <class Variant>
struct VariantNumbers;

template <class... M>
struct VariantNumbers<std::variant<M...>> {
    static constexpr std::array<std::uint8_t, sizeof...(M)> numbers{M::number...};
    static constexpr AppDomain domains[] = {app_message_domains[M::number]...};
};

// Every variant of a domain's group must belong to that domain by the table, in rising numbers.
template <std::size_t D>
constexpr bool group_matches_table() {
    using Numbers = VariantNumbers<std::variant_alternative_t<D, AppMessage::Storage>>;
    std::size_t previous = 0;
    bool first = true;
    for (std::size_t i = 0; i < Numbers::numbers.size(); ++i) {
        if (Numbers::domains[i] != static_cast<AppDomain>(D)) return false;
        if (!first && Numbers::numbers[i] <= previous) return false;
        previous = Numbers::numbers[i];
        first = false;
    }
    return true;
}

template <std::size_t... D>
constexpr bool all_groups_match(std::index_sequence<D...>) {
    return (group_matches_table<D>() && ...);
}

template <std::size_t... D>
constexpr std::size_t variant_total(std::index_sequence<D...>) {
    return (std::variant_size_v<std::variant_alternative_t<D, AppMessage::Storage>> + ...);
}

using Domains = std::make_index_sequence<app_domain_count>;

static_assert(std::variant_size_v<AppMessage::Storage> == app_domain_count);
static_assert(all_groups_match(Domains{}), "a message sits in a domain group the dispatch table does not give it");
// With every group matching the table and the table covering each number once, 139 variants in
// all means each number has exactly one variant.
static_assert(variant_total(Domains{}) == app_message_count);

}  // namespace

AppMessage::AppMessage(const AppMessage& other) = default;
AppMessage::AppMessage(AppMessage&& other) noexcept = default;
// Assignment rebuilds the storage: std::variant's own assignment instantiates far more code for
// nested variants this size, and a message is never assigned often enough for the difference
// to matter.
AppMessage& AppMessage::operator=(const AppMessage& other) {
    if (this != &other) {
        AppMessage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

AppMessage& AppMessage::operator=(AppMessage&& other) noexcept {
    if (this != &other) {
        storage_.~Storage();
        ::new (static_cast<void*>(&storage_)) Storage(std::move(other.storage_));
    }
    return *this;
}
AppMessage::~AppMessage() = default;

static_assert(std::is_nothrow_move_constructible_v<AppMessage::Storage>);

std::uint8_t AppMessage::number() const {
    return std::visit(
        [](const auto& group) {
            return VariantNumbers<std::remove_cvref_t<decltype(group)>>::numbers[group.index()];
        },
        storage_);
}

}  // namespace yurn
