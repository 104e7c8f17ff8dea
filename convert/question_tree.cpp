#include "question_tree.h"

#include <functional>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

struct FileIdentityHash {
    size_t operator()(const FileIdentity& identity) const {
        uint64_t mixed = (identity.index ^ (identity.indexHigh * 0xC2B2AE3D27D4EB4Full)) *
                             0x9E3779B97F4A7C15ull ^
                         identity.volume;
        return std::hash<uint64_t>()(mixed);
    }
};

// A folder of the walk, closed when the walk is done with it.
class OpenFolder {
  public:
    explicit OpenFolder(FileSystem& fs) : fs_(&fs) {}
    ~OpenFolder() { Close(); }
    OpenFolder(OpenFolder&& other) noexcept
        : fs_(other.fs_), folder_(std::exchange(other.folder_, FolderHandle())) {}
    OpenFolder& operator=(OpenFolder&& other) noexcept {
        if (this != &other) {
            Close();
            fs_ = other.fs_;
            folder_ = std::exchange(other.folder_, FolderHandle());
        }
        return *this;
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    FolderHandle& get() { return folder_; }
    const FolderHandle& get() const { return folder_; }

  private:
    void Close() {
        if (folder_.handle != kNoHandle || !folder_.path.empty()) fs_->CloseFolder(folder_);
        folder_ = FolderHandle();
    }

    FileSystem* fs_;
    FolderHandle folder_;
};

// One folder of the walk: the subfolders listed in it and how far the walk has got.
struct Level {
    explicit Level(FileSystem& fs) : folder(fs) {}
    OpenFolder folder;
    PathText shownPath;  // the folder's path as reports show it
    FolderListing listing;
    size_t next = 0;
};

class TreeWalk {
  public:
    TreeWalk(FileSystem& fs, ConversionObserver& observer)
        : fs_(fs), observer_(observer), questionFileName_(PathFromUtf8("question.xml")) {}

    void Run(const PathText& root) {
        Level top(fs_);
        top.shownPath = root;
        if (!fs_.OpenFolder(root, top.folder.get()) || !List(top)) {
            observer_.OnFolderNotListed(root);
            return;
        }
        Remember(top.folder.get().identity);
        Push(std::move(top));
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next == level.listing.subfolders.size()) {
                levels_.pop_back();
                continue;
            }
            // Visit may grow the stack: neither `level` nor the entry is used after it.
            const FolderEntry& entry = level.listing.subfolders[level.next++];
            VisitGuarded(level, entry);
        }
    }

  private:
    // Memory running out for one folder's listing ends neither the walk nor the run.
    void VisitGuarded(const Level& parent, const FolderEntry& entry) {
        PathText shown = JoinPath(parent.shownPath, entry.name);
        try {
            Visit(parent, entry, shown);
        } catch (const std::bad_alloc&) {
            observer_.OnFolderNotListed(shown);
        }
    }

    void Visit(const Level& parent, const FolderEntry& entry, const PathText& shown) {
        Level level(fs_);
        level.shownPath = shown;
        if (!fs_.OpenSubfolder(parent.folder.get(), entry, level.folder.get())) {
            observer_.OnFolderNotListed(shown);
            return;
        }
        // A folder met again, by a link or a second route, is neither converted again nor entered.
        const FileIdentity& identity = level.folder.get().identity;
        if (identity.known() && visited_.count(identity) != 0) {
            observer_.OnFolderMetAgain(shown);
            return;
        }
        // Listed first: the listing tells whether there is a question file at all.
        bool listed = List(level);
        observer_.OnQuestionFile(JoinPath(shown, questionFileName_),
                                 RewriteQuestionFile(fs_, level.folder.get(), questionFileName_,
                                                     listed ? &level.listing : nullptr));
        if (!listed) {
            observer_.OnFolderNotListed(shown);
            return;
        }
        Remember(identity);
        Push(std::move(level));
    }

    bool List(Level& level) {
        try {
            return fs_.ListFolder(level.folder.get(), questionFileName_, level.listing);
        } catch (const std::bad_alloc&) {
            level.listing = FolderListing();
            return false;
        }
    }

    void Remember(const FileIdentity& identity) {
        if (identity.known()) visited_.insert(identity);
    }

    // A folder without subfolders is closed at once rather than kept on the stack.
    void Push(Level level) {
        if (level.listing.subfolders.empty()) return;
        levels_.push_back(std::move(level));
    }

    FileSystem& fs_;
    ConversionObserver& observer_;
    const PathText questionFileName_;
    std::unordered_set<FileIdentity, FileIdentityHash> visited_;
    std::vector<Level> levels_;
};

}  // namespace

void ConvertSubfolders(FileSystem& fs, const PathText& folder, ConversionObserver& observer) {
    TreeWalk(fs, observer).Run(folder);
}
