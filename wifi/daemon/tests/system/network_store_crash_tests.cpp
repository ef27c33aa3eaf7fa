// The network-history store killed amid its saves: a helper process over
// the store controller saves geotags and switch scores until the test
// kills it (SIGKILL) at a random point, twenty times over one file. After
// each kill every save the helper reported done is in the file, SQLite's
// integrity check passes, and the next helper opens the store again.
#include <sqlite3.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "platform/testing/helper_process.h"
#include "wifi/daemon/wifi_network_store_controller.h"

#ifndef SKEIN_STORE_MODEL
#error "SKEIN_STORE_MODEL names the shipped model file"
#endif

using tessel::testing::HelperProcess;

namespace {

// The file as SQLite reads it after the crash: opening it replays the
// write-ahead log the killed process left.
class StoreFile {
public:
    explicit StoreFile(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~StoreFile() { sqlite3_close(db_); }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;
    bool isOpen() const { return db_ != nullptr; }

    std::string integrity() const {
        std::string answer;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) answer += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return answer;
    }
    // The first column of the first row of `sql` with its one text
    // parameter bound; -1 without a row.
    int64_t number(const char* sql, const std::string& text = {}) const {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return -1;
        if (sqlite3_bind_parameter_count(s) > 0) sqlite3_bind_text(s, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        const int64_t value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_finalize(s);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

// Geotags the network of save `n` has in its band, as the helper makes them.
int64_t geoTagsOfSave(const StoreFile& file, long n) {
    const char* sql = n % 2 ? "SELECT COUNT(*) FROM GeoTag g JOIN Network r ON g.lowerBandNetwork = r.Z_PK "
                              "WHERE r.Z_ENT = 'RootNetwork' AND r.ssid = ?"
                            : "SELECT COUNT(*) FROM GeoTag g JOIN Network r ON g.higherBandNetwork = r.Z_PK "
                              "WHERE r.Z_ENT = 'RootNetwork' AND r.ssid = ?";
    return file.number(sql, "Crash-" + std::to_string(n));
}

int64_t switchedToHome(const StoreFile& file) {
    return file.number("SELECT s.switchedToCount FROM Score s JOIN Network r ON s.network = r.Z_PK "
                       "WHERE r.Z_ENT = 'RootNetwork' AND r.ssid = ?",
                       "Home");
}

// The model installed and the store file of this test, both gone after it:
// the other cases of the program share the root and its skeind.
class NetworkStoreCrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(path_.parent_path());
        std::filesystem::create_directories(model_.parent_path());
        std::filesystem::copy_file(SKEIN_STORE_MODEL, model_, std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        std::filesystem::remove_all(path_.parent_path());
        std::filesystem::remove(model_);
    }
    const std::filesystem::path model_ = WiFiNetworkStoreController::modelPath();
    const std::filesystem::path path_ = WiFiNetworkStoreController::storePath();
};

TEST_F(NetworkStoreCrashTest, SavesReportedDoneSurviveSIGKILL) {
    const auto& path = path_;

    std::mt19937 random(std::random_device{}());
    constexpr int kRounds = 20;
    long done = 0;     // saves reported done over all rounds
    long attempted = 0; // the same with the one each killed helper may have had under way
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        long first = done;
        {
            HelperProcess helper("network_store_crash_helper", {std::to_string(first)});
            const std::string ready = helper.readLine();
            ASSERT_EQ(ready.rfind("ready ", 0), 0u) << "the store did not reopen: '" << ready << "'";
            // The kill lands after a random number of reported saves, while
            // the next one is under way.
            const long saves = std::uniform_int_distribution<long>(0, 8)(random);
            for (long k = 0; k < saves; ++k) {
                ASSERT_EQ(helper.readLine(), "saved " + std::to_string(first + k));
                ++done;
            }
            helper.kill();
        }
        attempted = done + round + 1;

        StoreFile file(path);
        ASSERT_TRUE(file.isOpen());
        ASSERT_EQ(file.integrity(), "ok");
        for (long n = 0; n < done; ++n) ASSERT_EQ(geoTagsOfSave(file, n), 1) << "save " << n;
        const int64_t switches = switchedToHome(file);
        if (done > 0) {
            EXPECT_GE(switches, done);
            EXPECT_LE(switches, attempted);
        }
    }
}

} // namespace
