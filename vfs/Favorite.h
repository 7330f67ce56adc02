#pragma once

#include "vfs/Volume.h"

namespace qel
{

/** A folder the user named, addressed as "$Name/...": every operation is forwarded to the same
    relative path below its target, which is resolved afresh on each call (so a favourite on a
    favourite follows that one's current target). Keeps no state; any thread. */
class Favorite final : public Volume
{
public:
    Favorite(const String& name, const Path& target);

    void GetChildren(const Path& relative, std::vector<Path>& children) override;
    Path::Info GetInfo(const Path& relative) override;
    Path GetNativePath(const Path& relative) override;
    std::unique_ptr<InputStream> CreateInputStream(const Path& relative) override;
    std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int flags) override;
    bool CreateDirectory(const Path& relative, int flag) override;
    bool Delete(const Path& relative, bool recursive) override;

private:
    // The target joined with the confined relative part; empty when the part climbs above it.
    [[nodiscard]] Path Target(const Path& relative) const;
};

/** The placeholder of a favourite whose target is missing or no container: mounted under the
    favourite's name so paths naming it fail quietly (empty listings, all-false information,
    no streams). Any thread. */
class DummyFavorite final : public Volume
{
public:
    DummyFavorite(const String& name, const Path& target);

    void GetChildren(const Path&, std::vector<Path>&) override {}
    Path::Info GetInfo(const Path&) override { return {}; }
    std::unique_ptr<InputStream> CreateInputStream(const Path&) override { return nullptr; }
    std::unique_ptr<OutputStream> CreateOutputStream(const Path&, int) override { return nullptr; }
    bool CreateDirectory(const Path&, int) override { return false; }
    bool Delete(const Path&, bool) override { return false; }
};

} // namespace qel
