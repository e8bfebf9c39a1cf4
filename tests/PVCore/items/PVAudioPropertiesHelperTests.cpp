// PVAudioPropertiesHelper: the in/out point getters and validators, the owner's lock, the
// announcements on the owner and undo on the helper, marker insertion and removal with their undo
// and notification, the envelope normalisation and the marker statistics, defaults and copies.
#include <PVCore/items/PVAudioPropertiesHelper.h>

#include "ItemsTestSupport.h"

#include <Platform/foundation/NotificationCenter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using platform::Value;

namespace {

// Runs an audio properties helper against a separate owner element in one document: values and
// undo belong to the helper, while key observers sit on the owner. Tests put raw state in place
// with the setAtomic_ calls, which neither announce nor obey the owner's lock, and then drive the
// plain setters, validators and marker methods. Undo is checked through the document's undo
// manager, whose stack is emptied before a step that must be judged alone. Marker changes are
// watched twice, as key changes on the owner and as notifications posted for the helper.
struct HelperFixture {
    std::shared_ptr<PVDocument> document = pvtest::documentWithSlides(0);
    std::shared_ptr<PVModelElement> owner = PVModelElement::make<PVModelElement>(document, document);
    // Members are initialised in declaration order and this initialiser uses document and owner,
    // so helper has to stay below both. The owner is set in a step of its own.
    std::shared_ptr<PVAudioPropertiesHelper> helper = [this] {
        auto h = PVModelElement::make<PVAudioPropertiesHelper>(document, owner);
        h->setOwner(owner);
        return h;
    }();

    std::shared_ptr<PVAudioMarker> marker(double time) {
        auto m = PVAudioMarker::audioMarkerWithDocument(document, owner);
        m->setAtomic_time(time);
        return m;
    }
    // Swaps the whole list through the raw setter, so it works on a locked owner and posts
    // nothing; tests can use it as setup without disturbing their counts.
    void setMarkers(std::initializer_list<double> times) {
        auto list = std::make_shared<PVAudioMarkerList>();
        for (double t : times) list->push_back(marker(t));
        helper->setAtomic_markers(std::move(list));
    }
    // Dereferences the list, so it may only be called while the helper has one; after
    // setAtomic_markers(nullptr) an insertion has to come first.
    std::vector<double> times() const {
        std::vector<double> result;
        for (const auto& m : *helper->markers()) result.push_back(m->time());
        return result;
    }
};

// Counts "PVAudioMarkersDidChange" posts of one helper while it lives.
class MarkerPosts {
public:
    // Passing the helper as the observed object keeps posts of other helpers out of the count. The
    // handler captures this, so the counter has to stay at its address while registered.
    explicit MarkerPosts(const std::shared_ptr<PVAudioPropertiesHelper>& helper) {
        token_ = center().addObserverForName(kPVAudioMarkersDidChangeNotification, Value(helper),
                                             [this](const platform::Notification&) { ++count; });
    }
    // Without the removal a later post would run the handler on a destroyed counter.
    ~MarkerPosts() { center().removeObserver(token_); }
    int count = 0;

private:
    static platform::NotificationCenter& center() { return platform::NotificationCenter::defaultCenter(); }
    platform::NotificationCenter::ObserverToken token_;
};

TEST(PVAudioPropertiesHelper, InAndOutPointGetters) {
    HelperFixture f;
    // A stored value of 0 or below reads as the duration, and one past the end is cut to it: 250
    // of 200 gives 200. With duration 0 even a stored 120 reads as 0.
    struct Case {
        double duration, stored, expected;
    } outPoints[] = {{200, 0, 200}, {200, 250, 200}, {200, 120, 120}, {200, -5, 200}, {0, 120, 0}};
    for (const auto& c : outPoints) {
        f.helper->setAtomic_duration(c.duration);
        f.helper->setAtomic_outPoint(c.stored);
        EXPECT_DOUBLE_EQ(f.helper->outPoint(), c.expected) << c.duration << " " << c.stored;
    }
    f.helper->setAtomic_inPoint(-3);
    EXPECT_DOUBLE_EQ(f.helper->inPoint(), 0.0);
    // NaN compares false with every number, so a plain "less than 0" test would let it through;
    // the getter has to yield 0 here as well.
    f.helper->setAtomic_inPoint(std::nan(""));
    EXPECT_DOUBLE_EQ(f.helper->inPoint(), 0.0);
}

TEST(PVAudioPropertiesHelper, ValidationClampsInPlace) {
    HelperFixture f;
    f.helper->setAtomic_duration(200);
    // An in point is held between 0 and 200, an out point between the in point 10 and the duration
    // 200: 5 becomes 10 and 500 becomes 200. NaN falls to the lower bound, 0 or 10.
    struct Case {
        const char* key;
        double inPoint, outPoint, proposed, expected;
    } cases[] = {
        {"inPoint", 0, 200, -1, 0},    {"inPoint", 0, 200, 500, 200}, {"inPoint", 0, 200, 50, 50},
        {"inPoint", 0, 200, NAN, 0},   {"outPoint", 10, 0, 5, 10},    {"outPoint", 10, 0, 500, 200},
        {"outPoint", 10, 0, 150, 150}, {"outPoint", 10, 0, NAN, 10},
    };
    for (const auto& c : cases) {
        f.helper->setAtomic_inPoint(c.inPoint);
        f.helper->setAtomic_outPoint(c.outPoint);
        // The validator takes the value by reference and corrects it there; it returns true even
        // when it had to clamp.
        Value value(c.proposed);
        EXPECT_TRUE(f.helper->validateValue(value, c.key));
        EXPECT_DOUBLE_EQ(value.doubleValue(), c.expected) << c.key << " " << c.proposed;
    }
    EXPECT_TRUE(PVAudioPropertiesHelper::validatesKey("outPoint"));
    EXPECT_FALSE(PVAudioPropertiesHelper::validatesKey("volume"));
}

TEST(PVAudioPropertiesHelper, SettersAnnounceOnTheOwnerAndUndoOnTheHelper) {
    HelperFixture f;
    std::vector<std::string> changes;
    for (const char* key : {"volume", "fadeinAutomatic", "markers"})
        f.owner->addObserver(key, {}, [&changes, key](const std::string&, platform::Object&, const platform::KeyValueChange&, void*) { changes.push_back(key); });
    auto undo = f.document->undoManager();
    f.helper->setVolume(0.4);
    f.helper->setVolume(0.4);  // equal: ignored
    f.helper->setFadeinAutomatic(false);
    EXPECT_EQ(changes, (std::vector<std::string>{"volume", "fadeinAutomatic"}));
    // Turning the automatic fade off keeps the stored manual values.
    EXPECT_DOUBLE_EQ(f.helper->fadeinOffset(), 0.0);
    EXPECT_DOUBLE_EQ(f.helper->fadeinDuration(), 0.0);
    // One undo() brings back both the volume and the automatic fade, so the two setters' steps
    // form one undo group.
    undo->undo();
    EXPECT_DOUBLE_EQ(f.helper->volume(), 1.0);
    EXPECT_TRUE(f.helper->fadeinAutomatic());

    f.owner->setLocked(true);
    changes.clear();
    MarkerPosts posts(f.helper);
    // Emptied after the lock is set, so that canUndo() at the end speaks only for the calls made
    // under the lock.
    undo->removeAllActions();
    f.helper->setVolume(0.1);
    f.helper->insertObjectInMarkersAtIndex(f.marker(1), 0);
    // Puts two markers in place despite the lock, giving the removal below something it could
    // really take; the count of 2 then proves it was refused.
    f.setMarkers({1, 2});
    f.helper->removeObjectFromMarkersAtIndex(0);
    // This flag is the one setter here that the lock does not stop, and it still leaves no undo
    // step.
    f.helper->setIgnoreTimingWarnings(true);
    EXPECT_DOUBLE_EQ(f.helper->volume(), 1.0);
    EXPECT_EQ(f.helper->countOfMarkers(), 2u);
    EXPECT_TRUE(f.helper->ignoreTimingWarnings());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(posts.count, 0);
    EXPECT_FALSE(undo->canUndo());
}

TEST(PVAudioPropertiesHelper, MarkerInsertionAndRemovalUndoWhereTheMarkerIs) {
    HelperFixture f;
    f.setMarkers({1, 2, 3});
    auto undo = f.document->undoManager();
    std::vector<std::pair<platform::KeyValueChangeKind, std::vector<size_t>>> changes;
    f.owner->addObserver("markers", {}, [&](const std::string&, platform::Object&, const platform::KeyValueChange& change, void*) {
        changes.push_back({change.kind, change.indexes});
    });
    MarkerPosts posts(f.helper);

    // With the stack empty, the undo below can reverse nothing but the insertion.
    undo->removeAllActions();
    const auto appended = f.marker(9);
    // Index 10 lies past the three markers, so the marker is appended. The announced index is the
    // real position 3, not the requested 10.
    f.helper->insertObjectInMarkersAtIndex(appended, 10);
    EXPECT_EQ(f.times(), (std::vector<double>{1, 2, 3, 9}));
    EXPECT_EQ(f.helper->objectInMarkersAtIndex(3), appended);
    EXPECT_EQ(f.helper->objectInMarkersAtIndex(4), nullptr);
    EXPECT_EQ(posts.count, 1);
    undo->undo();
    EXPECT_EQ(f.times(), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(posts.count, 2);

    undo->removeAllActions();
    // Only this removal counts: the one at 7 neither posts nor announces, so posts goes from 2 to
    // 3 and the undo puts the marker back at index 1.
    f.helper->removeObjectFromMarkersAtIndex(1);
    f.helper->removeObjectFromMarkersAtIndex(7);  // past the end: nothing
    EXPECT_EQ(f.times(), (std::vector<double>{1, 3}));
    EXPECT_EQ(posts.count, 3);
    undo->undo();
    EXPECT_EQ(f.times(), (std::vector<double>{1, 2, 3}));
    // Insertion, its undo, removal and its undo announce one change each, which is why entries 0
    // and 2 are the direct calls.
    EXPECT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].first, platform::KeyValueChangeKind::Insertion);
    EXPECT_EQ(changes[0].second, std::vector<size_t>{3});
    EXPECT_EQ(changes[2].first, platform::KeyValueChangeKind::Removal);
    EXPECT_EQ(changes[2].second, std::vector<size_t>{1});

    // Without a list, an insertion makes one.
    f.helper->setAtomic_markers(nullptr);
    f.helper->insertObjectInMarkersAtIndex(f.marker(4), 0);
    EXPECT_EQ(f.times(), std::vector<double>{4});
}

TEST(PVAudioPropertiesHelper, NormalizeVolumeEnvelopeKeepsTheLoudness) {
    HelperFixture f;
    // The peak of the envelope is 2, so every point is divided by 2 and the volume multiplied by
    // it: 0.8 * 2 = 1.6. The product at 5 s is 1.6 before and after.
    f.helper->setAtomic_volume(0.8);
    f.helper->setVolumeEnvelope(PVEnvelope::envelopeWithPoints<PVVolumeEnvelope>({"{0, 1}", "{5, 2}", "{9, 0.5}"}));
    f.helper->normalizeVolumeEnvelope();
    const auto points = f.helper->volumeEnvelope()->points()->values;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_DOUBLE_EQ(points[0].y, 0.5);
    EXPECT_DOUBLE_EQ(points[1].y, 1.0);
    EXPECT_DOUBLE_EQ(points[2].y, 0.25);
    EXPECT_DOUBLE_EQ(f.helper->volume(), 1.6);

    // An envelope that is zero throughout has no peak to divide by, so points and volume must both
    // stay as they are.
    f.helper->setVolumeEnvelope(PVEnvelope::envelopeWithPoints<PVVolumeEnvelope>({"{0, 0}", "{5, 0}"}));
    f.helper->normalizeVolumeEnvelope();
    EXPECT_DOUBLE_EQ(f.helper->volume(), 1.6);
    EXPECT_EQ(f.helper->volumeEnvelope()->points()->strings, (std::vector<std::string>{"{0, 0}", "{5, 0}"}));
    EXPECT_EQ(f.helper->volumeEnvelope()->parentElement(), f.owner);
}

TEST(PVAudioPropertiesHelper, MarkerStatistics) {
    HelperFixture f;
    // The gaps are 2 and 1, so the average is 1.5. A single marker has no gap and gives NaN, which
    // callers have to test with isnan, since NaN equals nothing.
    f.setMarkers({1, 3, 4});
    EXPECT_DOUBLE_EQ(f.helper->averageAudioMarkerDelta(), 1.5);
    f.setMarkers({1});
    EXPECT_TRUE(std::isnan(f.helper->averageAudioMarkerDelta()));
    EXPECT_DOUBLE_EQ(f.helper->predictedAudioMarkerPhase(), 0.0);

    // The first marker is measured from the in point, 2.0 - 0.5 = 1.5, and a later one from its
    // predecessor, 5.0 - 2.0 = 3.0. An index past the end gives 0.
    f.setMarkers({2.0, 5.0});
    f.helper->setAtomic_inPoint(0.5);
    EXPECT_DOUBLE_EQ(f.helper->deltaForAudioMarkerAtIndex(0), 1.5);
    EXPECT_DOUBLE_EQ(f.helper->deltaForAudioMarkerAtIndex(1), 3.0);
    EXPECT_DOUBLE_EQ(f.helper->deltaForAudioMarkerAtIndex(2), 0.0);
    // The in point now lies behind the first marker; the difference would be -1, and 0 is returned
    // instead.
    f.helper->setAtomic_inPoint(3.0);
    EXPECT_DOUBLE_EQ(f.helper->deltaForAudioMarkerAtIndex(0), 0.0);
}

TEST(PVAudioPropertiesHelper, DefaultsAndCopies) {
    EXPECT_DOUBLE_EQ(PVAudioPropertiesHelper::defaultDuckingFactor(), 0.5);
    EXPECT_TRUE(PVAudioPropertiesHelper::defaultLoops());
    // The default is static and read when a helper is made, so it is set before the fixture. It
    // goes back to 1.0 right after, because other tests count on that value.
    PVAudioPropertiesHelper::setDefaultVolume(0.7);
    HelperFixture f;
    PVAudioPropertiesHelper::setDefaultVolume(1.0);
    EXPECT_DOUBLE_EQ(f.helper->volume(), 0.7);
    EXPECT_DOUBLE_EQ(f.helper->duckingAttackTime(), 0.25);
    EXPECT_TRUE(f.helper->fadeinAutomatic() && f.helper->fadeoutAutomatic());
    EXPECT_EQ(f.helper->volumeEnvelope()->points()->strings, std::vector<std::string>{"{0, 1}"});
    EXPECT_EQ(f.helper->countOfMarkers(), 0u);

    f.setMarkers({1, 2});
    // A copy has no owner yet, so its markers take the copy itself as parent. Markers and envelope
    // are new objects, and editing them leaves the source alone.
    auto copy = std::static_pointer_cast<PVAudioPropertiesHelper>(f.helper->copy());
    EXPECT_EQ(copy->owner(), nullptr);
    EXPECT_DOUBLE_EQ(copy->volume(), 0.7);
    ASSERT_EQ(copy->countOfMarkers(), 2u);
    EXPECT_NE(copy->objectInMarkersAtIndex(0), f.helper->objectInMarkersAtIndex(0));
    EXPECT_EQ(copy->objectInMarkersAtIndex(1)->parentElement(), copy);
    EXPECT_EQ(copy->indexOfElement(*copy->objectInMarkersAtIndex(1)), 1u);
    EXPECT_NE(copy->volumeEnvelope(), f.helper->volumeEnvelope());
}

}  // namespace
