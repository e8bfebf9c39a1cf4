/*
 * Registers one service with the Avahi daemon and registers it again as the daemon's state
 * changes. publishService stores the type, name and port and makes a client; the client's running
 * state leads to addService, which fills and commits an entry group, and the group's reports then
 * set published_. A name collision, met at once by the add or later by the group, goes through
 * rename and another add. The callbacks get the raw object pointer as userdata, so the destructor
 * calls stop to free the client before the object goes away.
 */
#include <Platform/net/AvahiServicePublisher.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Log.h>
#include <Platform/net/detail/AvahiRunLoopPoll.h>

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

namespace platform::net {

namespace {
// Renames after collisions before giving up, so two publishers cannot chase each other for ever.
constexpr int MaxRenames = 16;
}

std::shared_ptr<AvahiServicePublisher> AvahiServicePublisher::make() {
    return std::shared_ptr<AvahiServicePublisher>(new AvahiServicePublisher);
}

AvahiServicePublisher::~AvahiServicePublisher() { stop(); }

void AvahiServicePublisher::publishService(const std::string& type, const std::string& name, uint16_t port) {
    // An earlier client is freed first: client_ is overwritten below, and the old client would go
    // on calling back into this object.
    stop();
    // The fields are set before the client is made, because addService may read them inside that
    // call.
    type_ = type;
    name_ = name;
    port_ = port;
    const std::string purpose = "publish \"" + name + "\" (" + type + ")";
    // The client reports its first state from inside this call; the service is added from there.
    client_ = detail::newMainRunLoopAvahiClient(
        [](AvahiClient* client, AvahiClientState state, void* userdata) {
            clientChanged(client, int(state), userdata);
        },
        this, purpose.c_str());
}

void AvahiServicePublisher::stop() {
    // Freeing the client frees its entry group and withdraws the service.
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    group_ = nullptr;
    published_ = false;
}

// Called from C code, so an exception is caught and logged here instead of passing through Avahi's
// frames.
void AvahiServicePublisher::clientChanged(AvahiClient* client, int state, void* userdata) {
    auto* self = static_cast<AvahiServicePublisher*>(userdata);
    try {
        switch (AvahiClientState(state)) {
        case AVAHI_CLIENT_S_RUNNING:
            // The client is passed on as an argument because client_ is still null when this runs
            // inside the call that makes the client.
            self->addService(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is in question: the service is added again once it runs.
            self->published_ = false;
            // The reset empties the group but keeps it, so the empty check in addService lets the
            // service in again.
            if (self->group_) avahi_entry_group_reset(self->group_);
            break;
        case AVAHI_CLIENT_FAILURE:
            self->published_ = false;
            logFormat("DNS-SD: \"%s\" is not published: %s", self->name_.c_str(),
                      avahi_strerror(avahi_client_errno(client)));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    } catch (...) {
        logCaughtException("the DNS-SD publisher");
    }
}

void AvahiServicePublisher::groupChanged(AvahiEntryGroup* group, int state, void* userdata) {
    auto* self = static_cast<AvahiServicePublisher*>(userdata);
    try {
        switch (AvahiEntryGroupState(state)) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->published_ = true;
            logFormat("DNS-SD: published \"%s\" (%s) on port %u", self->name_.c_str(), self->type_.c_str(),
                      unsigned(self->port_));
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->published_ = false;
            self->rename();
            // The group still holds the entry under the old name; without the reset addService
            // would find it not empty and return.
            avahi_entry_group_reset(group);
            self->addService(avahi_entry_group_get_client(group));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->published_ = false;
            logFormat("DNS-SD: \"%s\" is not published: %s", self->name_.c_str(),
                      avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    } catch (...) {
        logCaughtException("the DNS-SD publisher");
    }
}

void AvahiServicePublisher::rename() {
    char* alternative = avahi_alternative_service_name(name_.c_str());
    if (!alternative) return;
    logFormat("DNS-SD: the name \"%s\" is taken; publishing as \"%s\"", name_.c_str(), alternative);
    // Avahi allocated the string, so it is copied first and then given back through Avahi's own
    // free.
    name_ = alternative;
    avahi_free(alternative);
}

void AvahiServicePublisher::addService(AvahiClient* client) {
    if (!group_) {
        group_ = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
                groupChanged(group, int(state), userdata);
            },
            this);
        if (!group_) {
            logFormat("DNS-SD: \"%s\" is not published: %s", name_.c_str(), avahi_strerror(avahi_client_errno(client)));
            return;
        }
    }
    // A group with entries has been filled already; going on would add the service a second time.
    if (!avahi_entry_group_is_empty(group_)) return;
    // With MaxRenames at 16 this makes at most 17 attempts, the first under the name as it stands.
    for (int attempt = 0; attempt <= MaxRenames; ++attempt) {
        int status = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                   name_.c_str(), type_.c_str(), nullptr, nullptr, port_, nullptr);
        if (status == AVAHI_ERR_COLLISION) {
            rename();
            avahi_entry_group_reset(group_);
            continue;
        }
        // The commit starts the registration. Its success is not yet a confirmation: published_
        // waits for the established state in groupChanged.
        if (status >= 0) status = avahi_entry_group_commit(group_);
        if (status < 0) logFormat("DNS-SD: \"%s\" is not published: %s", name_.c_str(), avahi_strerror(status));
        return;
    }
    logFormat("DNS-SD: \"%s\" is not published: every alternative name is taken", name_.c_str());
}

}  // namespace platform::net
