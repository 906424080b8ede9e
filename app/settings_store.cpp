#include "app/settings_store.h"

#include <utility>

#include "app/settings_file.h"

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
    // A hand-edited file with a typo is not lost: it is kept aside before it is written over.
    if (refused_) keep_refused_config(path_, *std::exchange(refused_, std::nullopt));
    save_config_to(doc_->json, path_);
    return record_of(doc_->json);
}

}  // namespace velkor
