#pragma once

namespace vellora {

struct FetchApiData
{
    // Ask the server even when projects are stored.
    bool isRefresh = false;
    // Ask for the full list, without the last synchronisation time.
    bool isFirstLoad = false;
};

} // namespace vellora
