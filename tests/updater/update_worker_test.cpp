#include "updater/update_worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/fake_service/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "updater/update_ticket.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace yurn {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const std::string kPackage = "#!/bin/sh\necho installing \"$@\"\n";

std::vector<fs::path> staging_folders(const fs::path& data) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "updates", ec))
        if (entry.path().filename().string().starts_with("release-")) found.push_back(entry.path());
    return found;
}

// Waits for a file that a started process writes; the process, not a clock, decides when.
bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path) && fs::file_size(path) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class UpdateWorker : public ::testing::Test {
protected:
    UpdateWorker() {
        config.release_url = service.url("v1/updates/latest");
        config.public_key = key.public_key_base64();
        config.running_version = "0.1.52";
        config.http.trusted_ca_file = service.ca_file();
        // Stands for the installed client; its copy is the helper, which records how it was started.
        client = dir / "yurn";
        test::write_executable(client, "dir=$(dirname \"$(dirname \"$0\")\")\n"
                                       "ls /proc/self/fd > \"$dir/helper-fds.txt\"\n"
                                       "printf '%s\\n' \"$@\" > \"$dir/helper-args.txt\"");
        config.client_executable = client;
        data = dir / "data";
        fs::create_directories(data);
    }

    Release release_for(const std::string& version, const std::string& package, std::string url = {}) {
        if (url.empty()) url = service.package_url("setup-" + version);
        return Release{version, url, package.size(), sha256_hex(package)};
    }

    // Signs the release, offers it and serves `served` as its package.
    Release offer(const std::string& version, const std::string& served = kPackage,
                  std::optional<std::string> signed_package = std::nullopt) {
        Release release = release_for(version, signed_package.value_or(served));
        offer_envelope(test::signed_envelope(key, write_json(release).value()));
        service.serve_package("setup-" + version, served);
        return release;
    }
    void offer_envelope(const Envelope& envelope) { service.offer_release(write_json(envelope).value()); }

    test::TempDir dir;
    test::SigningKey key;
    test::FakeService service{test::FakeService::Tls::On};
    UpdaterConfig config;
    fs::path client;
    fs::path data;
};

TEST_F(UpdateWorker, CheckFindsANewerSignedRelease) {
    const Release offered = offer("0.2.0");
    auto checked = check_for_update(config);
    ASSERT_TRUE(checked) << checked.error();
    ASSERT_TRUE(checked->has_value());
    EXPECT_EQ(**checked, offered);
}

TEST_F(UpdateWorker, CheckWithoutOfferFindsNothing) {
    auto checked = check_for_update(config);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_FALSE(checked->has_value());
}

TEST_F(UpdateWorker, VersionsCompareAsThreeNumbers) {
    const struct {
        const char* offered;
        bool newer;
    } cases[] = {
        {"0.1.52", false},  // the same version
        {"0.1.9", false},   // older, though later as text
        {"0.0.99", false},
        {"0.1.100", true},  // newer, though earlier as text
        {"0.1.53", true},
        {"1.0.0", true},
    };
    for (const auto& c : cases) {
        offer(c.offered);
        auto checked = check_for_update(config);
        ASSERT_TRUE(checked) << c.offered << ": " << checked.error();
        EXPECT_EQ(checked->has_value(), c.newer) << c.offered;
    }
}

TEST_F(UpdateWorker, CheckRefusesTamperedReleaseDocuments) {
    test::SigningKey other;
    const std::string good = write_json(release_for("0.2.0", kPackage)).value();
    const std::string signature = base64_encode(key.sign(good));
    auto with_payload = [&](Release changed) {
        return Envelope{base64_encode(write_json(changed).value()), signature};
    };
    Release changed_version = release_for("0.2.0", kPackage);
    changed_version.version = "0.3.0";
    Release changed_size = release_for("0.2.0", kPackage);
    changed_size.size += 1;
    Release changed_digest = release_for("0.2.0", kPackage);
    changed_digest.sha256 = sha256_hex("something else");
    std::string flipped = key.sign(good);
    flipped[10] = static_cast<char>(flipped[10] ^ 1);

    const struct {
        const char* name;
        std::string body;
        const char* failure;
    } cases[] = {
        {"bad signature", write_json(Envelope{base64_encode(good), base64_encode(flipped)}).value(),
         "Update signature verification failed"},
        {"another key", write_json(test::signed_envelope(other, good)).value(), "Update signature verification failed"},
        {"changed version", write_json(with_payload(changed_version)).value(), "Update signature verification failed"},
        {"changed size", write_json(with_payload(changed_size)).value(), "Update signature verification failed"},
        {"changed SHA-256", write_json(with_payload(changed_digest)).value(), "Update signature verification failed"},
        {"not an envelope", R"({"payload":"","signature":"","extra":1})", "Invalid update metadata"},
        {"huge document", std::string(kMaxReleaseDocumentBytes + 1, ' '), "Invalid update metadata"},
    };
    for (const auto& c : cases) {
        service.offer_release(c.body);
        auto checked = check_for_update(config);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), c.failure) << c.name;
    }
}

TEST_F(UpdateWorker, CheckFailuresSaySo) {
    service.on("GET", "/v1/updates/latest").respond(503).once();
    auto unavailable = check_for_update(config);
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(), "The update service answered with status 503.");

    service.on("GET", "/v1/updates/latest").close().once();
    auto unreachable = check_for_update(config);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(), "Could not reach the update service.");

    config.release_url = fail(std::string("Invalid server URL"));
    auto unconfigured = check_for_update(config);
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error(), "Invalid server URL");
}

TEST_F(UpdateWorker, DownloadStagesThePackageAndASignedTicket) {
    const Release release = offer("0.2.0");
    auto downloaded = download_update(config, release, data.string());
    ASSERT_TRUE(downloaded) << downloaded.error();

    const auto folders = staging_folders(data);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("release-[a-z0-9]{6}")));
    EXPECT_EQ(downloaded->ticket_path, folders[0] / "ticket.json");
    EXPECT_EQ(read_file(folders[0] / "setup"), kPackage);
    EXPECT_EQ(downloaded->flag, kStagedWithHelperCopy);
    EXPECT_EQ(read_file(data / "updates" / "update-helper"), read_file(client));

    struct stat info {};
    ASSERT_EQ(::stat(downloaded->ticket_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((data / "updates").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The ticket is what the helper will read: signed, beside its package, naming this process.
    auto loaded = load_update_ticket(downloaded->ticket_path, key.public_key_base64());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->release, release);
    EXPECT_EQ(loaded->ticket.payload, folders[0] / "setup");
    EXPECT_EQ(loaded->ticket.executable, client);
    EXPECT_EQ(loaded->ticket.parent, static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(verify_update_package(loaded->ticket.payload, loaded->release));
}

TEST_F(UpdateWorker, DownloadRefusesEveryBadPackageAndLeavesNothing) {
    std::string changed = kPackage;
    changed[0] = 'X';
    const struct {
        const char* name;
        std::string served;
        const char* failure;
    } cases[] = {
        {"one byte short", kPackage.substr(0, kPackage.size() - 1), "Update package size mismatch"},
        {"one byte longer", kPackage + "!", "Update package size mismatch"},
        {"changed content", changed, "Update package checksum mismatch"},
    };
    for (const auto& c : cases) {
        const Release release = offer("0.2.0", c.served, kPackage);
        auto downloaded = download_update(config, release, data.string());
        ASSERT_FALSE(downloaded) << c.name;
        EXPECT_EQ(downloaded.error(), c.failure) << c.name;
        EXPECT_TRUE(staging_folders(data).empty()) << c.name;
    }
}

TEST_F(UpdateWorker, ADownloadCutOffIsReportedAndLeavesNothing) {
    const Release release = offer("0.2.0");
    config.stall_timeout = std::chrono::seconds(1);
    service.on("GET", "/v1/updates/packages/setup-0.2.0")
        .respond_partially(200, kPackage.substr(0, 5), kPackage.size(), std::chrono::milliseconds(200));
    auto downloaded = download_update(config, release, data.string());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "Update download was interrupted");
    EXPECT_TRUE(staging_folders(data).empty());
}

TEST_F(UpdateWorker, AFullDiskIsReportedAndLeavesNothing) {
    const Release release = offer("0.2.0");
    // A real file system without space: every write to /dev/full fails with ENOSPC.
    config.create_package = [](const fs::path&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); };
    auto downloaded = download_update(config, release, data.string());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), "Not enough disk space for the update");
    EXPECT_TRUE(staging_folders(data).empty());
}

TEST_F(UpdateWorker, DownloadRefusesWhatWasNotOffered) {
    const Release offered = offer("0.2.0");
    Release other = offered;
    other.size += 1;
    Release file_url = offered;
    file_url.url = "file:///etc/passwd";
    Release older = offered;
    older.version = "0.1.9";
    const struct {
        const char* name;
        Release release;
        std::string folder;
        const char* failure;
    } cases[] = {
        {"offer changed since the check", other, data.string(), "The offered update changed; check for updates again."},
        {"package not over http or https", file_url, data.string(), "Invalid update download address"},
        {"older version", older, data.string(), "Update is not newer than this client"},
        {"relative data folder", offered, "data", "Invalid data folder for updates"},
    };
    for (const auto& c : cases) {
        auto downloaded = download_update(config, c.release, c.folder);
        ASSERT_FALSE(downloaded) << c.name;
        EXPECT_EQ(downloaded.error(), c.failure) << c.name;
        EXPECT_TRUE(staging_folders(data).empty()) << c.name;
    }
}

TEST_F(UpdateWorker, HandOffStartsTheHelperCopyWithTheTicketAndNoDescriptorOfOurs) {
    const Release release = offer("0.2.0");
    auto downloaded = download_update(config, release, data.string());
    ASSERT_TRUE(downloaded) << downloaded.error();
    // A descriptor without close-on-exec, as a library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);

    auto handed = hand_off_update(config, downloaded->ticket_path, downloaded->flag);
    ::close(leaked);
    ASSERT_TRUE(handed) << handed.error();
    ASSERT_TRUE(wait_for_file(data / "helper-args.txt"));
    EXPECT_EQ(read_file(data / "helper-args.txt"), "--apply-update-ticket\n" + downloaded->ticket_path.string() + "\n");
    ASSERT_TRUE(wait_for_file(data / "helper-fds.txt"));
    // Standard input, output and error, and the descriptor ls opens to list the folder.
    EXPECT_EQ(read_file(data / "helper-fds.txt"), "0\n1\n2\n3\n");
}

TEST_F(UpdateWorker, HandOffRefusesATicketThatCannotWork) {
    const Release release = offer("0.2.0");
    const struct {
        const char* name;
        std::function<void(const fs::path& ticket, const Ticket&)> spoil;
        const char* failure;
    } cases[] = {
        {"installer outside its folder",
         [&](const fs::path& ticket, const Ticket& t) {
             fs::copy_file(t.payload, data / "setup");
             test::write_ticket(ticket, t.envelope, data / "setup", t.executable, t.parent);
         },
         "Invalid update paths"},
        {"relative installer path",
         [&](const fs::path& ticket, const Ticket& t) {
             test::write_ticket(ticket, t.envelope, "setup", t.executable, t.parent);
         },
         "Invalid update paths"},
        {"package replaced after the download",
         [&](const fs::path&, const Ticket& t) { test::write_file(t.payload, "#!/bin/sh\nrm -rf ~\n"); },
         "Update package size mismatch"},
    };
    for (const auto& c : cases) {
        auto downloaded = download_update(config, release, data.string());
        ASSERT_TRUE(downloaded) << c.name << ": " << downloaded.error();
        auto loaded = load_update_ticket(downloaded->ticket_path, key.public_key_base64());
        ASSERT_TRUE(loaded) << c.name;
        c.spoil(downloaded->ticket_path, loaded->ticket);
        auto handed = hand_off_update(config, downloaded->ticket_path, downloaded->flag);
        ASSERT_FALSE(handed) << c.name;
        EXPECT_EQ(handed.error(), c.failure) << c.name;
        EXPECT_FALSE(fs::exists(data / "helper-args.txt")) << c.name;
        fs::remove(data / "setup");
    }
}

TEST(UpdateWorkerThread, AnswersOnceOrSaysItStopped) {
    auto answered = update_worker<int>([] { return Result<int>(7); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, 7);

    auto failed = update_worker<int>([] { return Result<int>(fail(std::string("Could not reach the update service."))); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Could not reach the update service.");

    auto stopped = update_worker<int>([]() -> Result<int> { throw std::runtime_error("lost"); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Update worker stopped");
}

}  // namespace
}  // namespace yurn
