#pragma once

#include "network/network_api_service.h"

namespace vellora {

// What the client does when the API service reports something that concerns the whole
// client rather than one call:
//   Offline     the notice "No Internet Connection Available" (grey), at once
//   BadRequest  the server's message as a notice, at once (the user stays signed in)
//   SignedOut   every preference cleared; after the current frame, the server's message
//               (or a sentence of ours when it gave none) as a notice, then "/login"
// With no screen to show them on yet, the notices and the route change are skipped.
void reactToServiceEvent(const NetworkApiService::Event &event);

// Makes reactToServiceEvent the service's event handler.
void installServiceReactions(NetworkApiService &service);

} // namespace vellora
