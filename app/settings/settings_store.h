// The settings store: the one owner of config.json. The window hands it the record its
// controls show and gets the typed record back; the file's JSON, its migration from older
// folders, its key order and the keys this version does not know stay inside.
//
// Window thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings/settings.h"

namespace velkor {

class SettingsStore {
public:
    // `path` is the settings file; `old_paths` the earlier files to migrate from, newest first.
    explicit SettingsStore(std::filesystem::path path, std::vector<std::filesystem::path> old_paths = {});
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Reads the file, or the first old one when it is missing ("[CONFIG] migrating settings from
    // <path>"); the defaults when there is none or it is refused.
    Settings load();
    // Why load() refused the file at the path, if it did; it is kept aside as <path>.bad before
    // the first save writes over it.
    const std::optional<std::string>& refused() const { return refused_; }

    // Normalises the record, writes the file (the keys in their order, unknown keys carried
    // through) and returns the record as saved. A failed write is reported as
    // "[CONFIG] save failed: <description>" and the record is returned all the same.
    // A refused file that cannot be kept aside is not written over: each save tries the copy
    // again and writes nothing until it succeeds (the record is returned all the same).
    Settings save(const Settings& shown);
    // Saves are held back: the refused file could not be kept aside yet.
    bool holding() const { return held_.has_value(); }
    // A sentence for the operator, once: why the settings are not being saved (from the first
    // save held back), and that they are saved again (from the save that resumes).
    std::optional<std::string> take_notice() { return std::exchange(notice_, std::nullopt); }

private:
    struct Document;

    std::filesystem::path path_;
    std::vector<std::filesystem::path> old_paths_;
    std::unique_ptr<Document> doc_;
    std::optional<std::string> refused_;
    std::optional<std::string> held_;  // why the copy failed, while saves are held back
    std::optional<std::string> notice_;
};

}  // namespace velkor
