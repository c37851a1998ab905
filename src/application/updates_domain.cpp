#include "application/updates_domain.hpp"

#include <utility>

#include "application/domains.hpp"
#include "application/notices.hpp"
#include "application/subscription.hpp"
#include "updater/update_worker.hpp"
#include "util/unicode.hpp"

namespace yurn {
namespace {

constexpr std::string_view checking_text = "Checking for updates…";
constexpr std::string_view no_update_text = "No update offered.";
constexpr std::string_view downloading_text = "Downloading and verifying update…";
constexpr std::string_view verified_text = "Update verified. Install when you are ready to restart.";
constexpr std::string_view preparing_text = "Preparing to restart…";
constexpr std::string_view not_text_folder = "The data folder's path cannot be used for updates.";

std::string available_text(const std::string& version) {
    return "Yurn " + version + " is available. Updating will restart Yurn.";
}

const UpdateJobs& jobs_of(const AppState& state) {
    if (state.update_jobs) return *state.update_jobs;
    static const auto fallback = updater_jobs(default_updater_config());
    return *fallback;
}

template <class T>
ui::Task run_job(std::function<Result<T>()> body, std::function<AppMessage(Result<T>)> deliver) {
    return ui::Task::perform([body = std::move(body), deliver = std::move(deliver)]() mutable {
        return to_ui_message(deliver(update_worker<T>(std::move(body))));
    });
}

void start_step(AppState& state, std::string_view status, Instant now) {
    state.update_busy = true;
    state.update_busy_since = now;
    state.update_status = std::string(status);
}

ui::Task check(AppState& state, Instant now) {
    if (state.update_busy || state.staged_update) return ui::Task::none();
    state.update_retry_at.reset();
    start_step(state, checking_text, now);
    auto job = jobs_of(state).check;
    return run_job<std::optional<Release>>(std::move(job), [](Result<std::optional<Release>> result) {
        return AppMessage{msg::UpdateChecked{std::move(result)}};
    });
}

ui::Task download(AppState& state, Instant now) {
    if (state.update_busy || state.staged_update || !state.offered_release) return ui::Task::none();
    // The data folder goes to the updater as text; a path that is not valid text is refused here.
    std::string folder = state.settings.settings_path.parent_path().string();
    if (folder.empty() || !is_valid_utf8(folder)) {
        state.install_after_download = false;
        state.update_status = std::string(not_text_folder);
        update_notice(state, true, now);
        return ui::Task::none();
    }
    start_step(state, downloading_text, now);
    update_notice(state, false, now);
    std::function<Result<StagedUpdate>()> body = [job = jobs_of(state).download, release = *state.offered_release,
                                                  folder = std::move(folder)] { return job(release, folder); };
    return run_job<StagedUpdate>(std::move(body), [](Result<StagedUpdate> result) {
        return AppMessage{msg::UpdateDownloaded{std::move(result)}};
    });
}

ui::Task install(AppState& state, Instant now) {
    if (state.update_busy || !state.staged_update) return ui::Task::none();
    start_step(state, preparing_text, now);
    update_notice(state, false, now);
    std::function<Result<std::monostate>()> body = [job = jobs_of(state).install,
                                                    staged = *state.staged_update]() -> Result<std::monostate> {
        if (Status started = job(staged.ticket_path, staged.flag); !started) return fail(started.error());
        return std::monostate{};
    };
    return run_job<std::monostate>(std::move(body), [](Result<std::monostate> result) {
        if (!result) return AppMessage{msg::UpdateInstallResult{fail(result.error())}};
        return AppMessage{msg::UpdateInstallResult{Status{}}};
    });
}

}  // namespace

std::shared_ptr<const UpdateJobs> updater_jobs(UpdaterConfig config) {
    auto shared = std::make_shared<const UpdaterConfig>(std::move(config));
    return std::make_shared<const UpdateJobs>(UpdateJobs{
        [shared] { return check_for_update(*shared); },
        [shared](const Release& release, const std::string& folder) -> Result<StagedUpdate> {
            auto staged = download_update(*shared, release, folder);
            if (!staged) return fail(staged.error());
            return StagedUpdate{staged->ticket_path, staged->flag};
        },
        [shared](const std::filesystem::path& ticket, std::uint8_t flag) {
            return hand_off_update(*shared, ticket, flag);
        },
    });
}

ui::Task update_updates(AppState& state, AppMessage message, const UpdateContext& context) {
    auto own = take_domain_message<AppDomain::Updates>(std::move(message));
    const Instant now = context.now();
    return std::visit(
        [&](auto& m) -> ui::Task {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::CheckForUpdates>) {
                return check(state, now);
            } else if constexpr (std::is_same_v<M, msg::UpdateRetryTick>) {
                if (state.update_retry_at && now >= *state.update_retry_at) return check(state, now);
                return ui::Task::none();
            } else if constexpr (std::is_same_v<M, msg::UpdateChecked>) {
                state.update_busy = false;
                if (!m.result) {
                    // Check failures post no notice; the status line says it.
                    state.update_status = m.result.error();
                    if (state.update_check_failures < 255) ++state.update_check_failures;
                    if (state.update_check_failures <= update_check_retries)
                        state.update_retry_at = now + update_retry_delay;
                    return ui::Task::none();
                }
                state.update_check_failures = 0;
                state.offered_release = std::move(*m.result);
                state.update_status = state.offered_release ? available_text(state.offered_release->version)
                                                            : std::string(no_update_text);
                update_available_notice(state, now);
                return ui::Task::none();
            } else if constexpr (std::is_same_v<M, msg::UpdateRequested>) {
                if (state.update_busy) return ui::Task::none();
                if (state.staged_update) return install(state, now);
                if (!state.offered_release) return ui::Task::none();
                state.install_after_download = true;
                return download(state, now);
            } else if constexpr (std::is_same_v<M, msg::DownloadUpdate>) {
                return download(state, now);
            } else if constexpr (std::is_same_v<M, msg::UpdateDownloaded>) {
                state.update_busy = false;
                if (!m.result) {
                    state.install_after_download = false;
                    state.update_status = m.result.error();
                    update_notice(state, true, now);
                    return ui::Task::none();
                }
                state.staged_update = std::move(*m.result);
                state.update_status = std::string(verified_text);
                if (state.install_after_download) {
                    state.install_after_download = false;
                    return install(state, now);
                }
                update_notice(state, false, now);
                return ui::Task::none();
            } else if constexpr (std::is_same_v<M, msg::InstallUpdate>) {
                return install(state, now);
            } else if constexpr (std::is_same_v<M, msg::UpdateInstallResult>) {
                state.update_busy = false;
                if (m.result) return begin_close(state, now);
                state.update_status = m.result.error();
                update_notice(state, true, now);
                return ui::Task::none();
            } else {
                static_assert(!sizeof(M), "updates variant without a handler");
            }
        },
        own);
}

}  // namespace yurn
