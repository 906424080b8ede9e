#include "app/settings/settings_store.h"

#include <utility>

#include "app/settings/settings_file.h"
#include "common/diag.h"

namespace velkor {

struct SettingsStore::Document {
    Json json = defaults();
};

SettingsStore::SettingsStore(std::filesystem::path path, std::vector<std::filesystem::path> old_paths)
    : path_(std::move(path)), old_paths_(std::move(old_paths)), doc_(std::make_unique<Document>()) {}

SettingsStore::~SettingsStore() = default;

Settings SettingsStore::load() {
    std::string refused;
    doc_->json = load_config_from(path_, old_paths_, &refused);
    refused_.reset();
    if (!refused.empty()) refused_ = std::move(refused);
    return record_of(doc_->json);
}

Settings SettingsStore::save(const Settings& shown) {
    fill_from_record(doc_->json, shown);
    // A hand-edited file with a typo is not lost: it is kept aside before it is written over, and
    // while it cannot be kept aside (a full disk, a folder in the way) it is left as it is.
    if (refused_) {
        if (auto failed = keep_refused_config(path_, *refused_)) {
            if (!held_) {
                const std::string bad = path_.string() + ".bad";
                diag("CONFIG", "unreadable settings (" + *refused_ + ") could not be kept as " + bad + ": " +
                                   *failed + "; settings are not saved until they can be");
                notice_ = "SETTINGS NOT SAVED - " + path_.string() + " could not be read (" + *refused_ +
                          ") and could not be kept as " + bad + " (" + *failed +
                          "); it is left as it is, and saving resumes once it can be kept.";
            }
            held_ = std::move(*failed);
            return record_of(doc_->json);
        }
        if (held_)
            notice_ = "Settings are saved again; the unreadable file was kept as " + path_.string() + ".bad.";
        refused_.reset();
        held_.reset();
    }
    save_config_to(doc_->json, path_);
    return record_of(doc_->json);
}

}  // namespace velkor
