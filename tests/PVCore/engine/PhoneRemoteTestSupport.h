#pragma once
// The phone remote over loopback, for the tests: a real listener and connection on the shared
// network controller, a phone played by a plain blocking socket that writes whatever bytes a case
// needs, a publisher that records what it would announce, and a document that records the
// commands it takes.
#include <PVCore/document/PVDocument.h>
#include <PVCore/engine/PVNetworkController.h>
#include <PVCore/engine/PVPhoneRemoteMessage.h>
#include <PVCore/model/PVSettings.h>
#include <tests/Platform/net/SocketTestSupport.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace pvtest {

using platform::Data;
using platform::Dictionary;
using platform::Value;


inline Data frame(const Data& payload) {
    Data bytes = PVPhoneRemoteMessage::header(payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

inline Data message(unsigned long command) {
    Dictionary dictionary;
    dictionary.set("command", Value(command));
    return frame(PVPhoneRemoteMessage::payload(dictionary));
}

inline Data operator+(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The phone: a blocking socket on 127.0.0.1 that the test writes to and reads from between turns.
class Phone {
public:
    explicit Phone(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Phone() { hangUp(); }
    bool connected() const { return connected_; }
    void send(const Data& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += size_t(n);
        }
    }
    void hangUp() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Takes what has arrived; true once the other side has closed.
    bool drain() {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) received_.insert(received_.end(), buffer, buffer + n);
            else return n == 0;
        }
    }
    // The whole messages received so far; one that does not decode reads {"command": 999}.
    std::vector<Dictionary> messages() {
        drain();
        std::vector<Dictionary> messages;
        size_t at = 0;
        while (received_.size() - at >= PVPhoneRemoteMessage::HeaderLength) {
            Data header(received_.begin() + long(at), received_.begin() + long(at + PVPhoneRemoteMessage::HeaderLength));
            const uint64_t length = *PVPhoneRemoteMessage::payloadLength(header);
            if (received_.size() - at - PVPhoneRemoteMessage::HeaderLength < length) break;
            at += PVPhoneRemoteMessage::HeaderLength;
            Data payload(received_.begin() + long(at), received_.begin() + long(at + length));
            at += length;
            auto decoded = PVPhoneRemoteMessage::decodedPayload(payload, nullptr);
            messages.push_back(decoded ? std::move(*decoded) : Dictionary{{"command", Value(999)}});
        }
        return messages;
    }
    // Their commands.
    std::vector<unsigned long> commands() {
        std::vector<unsigned long> commands;
        for (const Dictionary& message : messages())
            commands.push_back(PVPhoneRemoteMessage::command(message, nullptr).value_or(999));
        return commands;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    Data received_;
};

// Stands for the DNS-SD publisher: records what it was asked to announce.
struct PublisherRecord {
    std::string type;
    std::string name;
    uint16_t port = 0;
    int published = 0;
    int stopped = 0;
};

class RecordingPublisher : public platform::net::ServicePublisher {
public:
    explicit RecordingPublisher(std::shared_ptr<PublisherRecord> record) : record_(std::move(record)) {}
    void stop() override { ++record_->stopped; }

protected:
    void publishService(const std::string& type, const std::string& name, uint16_t port) override {
        record_->type = type;
        record_->name = name;
        record_->port = port;
        ++record_->published;
    }

private:
    std::shared_ptr<PublisherRecord> record_;
};

// A document that also keeps the command of every message it took (its answers set the last
// command too, so the record is made from the payload).
class RecordingDocument : public PVDocument {
public:
    void controllerDidReceiveData(PVNetworkController& controller, const Data& payload) override {
        if (auto decoded = PVPhoneRemoteMessage::decodedMessage(payload, nullptr)) received.push_back(decoded->command);
        PVDocument::controllerDidReceiveData(controller, payload);
    }
    std::vector<unsigned long> received;
};

// The listener of a document's remote link on 127.0.0.1, announced to a recording publisher, and
// phones that connect to it.
class PhoneLinkFixture {
public:
    void openLink(const std::shared_ptr<PVDocument>& document) {
        linkDocument_ = document;
        controller->setListenAddress("127.0.0.1");
        controller->setServicePublisherFactory(
            [record = publisher] { return std::make_shared<RecordingPublisher>(record); });
        document->iPhoneRemotePrepare();
        ASSERT_TRUE(controller->bonjourSocket());
        port = controller->bonjourSocket()->localPort();
    }
    void closeLink() {
        if (linkDocument_) linkDocument_->iPhoneRemoteCleanup();
        platform::RunLoop::main().pump();
        controller->setListenAddress("");
    }
    // A phone whose connection the controller has taken as its data connection.
    std::unique_ptr<Phone> connectPhone() {
        auto phone = std::make_unique<Phone>(port);
        EXPECT_TRUE(phone->connected());
        auto before = controller->dataSocket();
        EXPECT_TRUE(runLoopUntil([&] {
            auto socket = controller->dataSocket();
            return socket && socket != before && socket->isConnected();
        }));
        return phone;
    }
    bool linkEnded() const {
        return !controller->delegate() && !controller->bonjourSocket() && !controller->dataSocket() &&
               publisher->stopped > 0;
    }

    std::shared_ptr<PVNetworkController> controller = PVNetworkController::sharedNetworkController();
    std::shared_ptr<PublisherRecord> publisher = std::make_shared<PublisherRecord>();
    uint16_t port = 0;

private:
    std::shared_ptr<PVDocument> linkDocument_;
};

class PhoneRemoteLink : public ::testing::Test, public PhoneLinkFixture {
protected:
    void SetUp() override {
        document = PVDocument::make<RecordingDocument>();
        ASSERT_TRUE(document);
        document->settings()->setTitle(std::string("Show"));
        openLink(document);
    }
    void TearDown() override { closeLink(); }

    std::shared_ptr<RecordingDocument> document;
};

}  // namespace pvtest
