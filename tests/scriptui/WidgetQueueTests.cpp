/*
 * Tests the traffic between the script thread and the page in both directions. Widget setters
 * queue update records that PopUpdate hands out, and views post changes that ProcessPendingChanges
 * delivers to the widget's handlers. A view reference held by a processed change waits until
 * ReleaseReturnedViews drops it on the page's side. Some tests play both sides on one thread;
 * those about ordering, view lifetime and strings start a second thread as the script's.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scriptui/Panel.h"
#include "scriptui/UIManager.h"
#include "scriptui/WidgetWrapper.h"
#include "ScriptUITestSupport.h"

namespace
{

using namespace qel::ScriptUI;
using qel::test::ScriptUITree;

/** Counts the changes the script thread hands it. */
class CountingWidget final : public Widget
{
public:
    using Widget::Widget;
    void HandleViewAction(const ChangeRecord& record, WidgetWrapper&) override
    {
        actions.fetch_add(1);
        lastValue = record.value;
    }
    void HandleViewEvent(const ChangeRecord&, WidgetWrapper&) override { events.fetch_add(1); }
    std::atomic<int> actions { 0 };
    std::atomic<int> events { 0 };
    // Not atomic, unlike the counters, so a test reads it only after joining the thread that
    // processes changes.
    int lastValue = -1;
};

/** A view that remembers on which thread it was destroyed. */
struct TracedView final : WidgetWrapper
{
    explicit TracedView(std::atomic<std::thread::id>* where) : WidgetWrapper("traced"), destroyedOn(where) {}
    // The target must outlive the view. It keeps a default id until this runs, which is how a test
    // tells that the view still exists.
    ~TracedView() override { destroyedOn->store(std::this_thread::get_id()); }
    std::atomic<std::thread::id>* destroyedOn;
};

// Pops until the queue reports nothing, keeping the order in which a page would receive the
// records.
std::vector<UpdateRecord> Drain(UIManager& ui)
{
    std::vector<UpdateRecord> records;
    while (const auto record = ui.PopUpdate())
        records.push_back(*record);
    return records;
}

struct Fixture
{
    Fixture()
    {
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // load is only recorded here.
        EXPECT_TRUE(tree.Load("k = _TestKnob('K', 0, 0, 1)")) << tree.Log();
        manager = &tree.Widgets();
        ui = &manager->GetUIManager();
        // The local owned goes away with the constructor; counter stays valid because the manager
        // keeps the widget.
        auto owned = std::make_shared<CountingWidget>(qel::String("counter"));
        counter = owned.get();
        manager->AddWidget(owned);
    }

    ScriptUITree tree;
    WidgetManager* manager = nullptr;
    UIManager* ui = nullptr;
    CountingWidget* counter = nullptr;
    juce::Component page;
};

TEST(WidgetQueues, UpdatesAreQueuedOnlyWhileAPageIsAttached)
{
    Fixture f;
    Widget& w = *f.counter;
    w.SetX(10);
    w.RequestRefresh();
    EXPECT_TRUE(Drain(*f.ui).empty());
    EXPECT_FALSE(w.IsRefreshPending()); // a refresh nobody will apply does not block later ones

    f.ui->SetPage(&f.page);
    w.SetX(10); // unchanged
    w.SetBounds(10, 0, 33, 0); // only the width changed: position, then size
    w.RequestRefresh();
    w.RequestRefresh(); // collapses into the first
    w.SetColour(0x1000100, "red");
    const auto records = Drain(*f.ui);
    // SetBounds gives two records, the two refreshes give one and the colour one; the repeated
    // SetX(10) gives none.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, UpdateKind::Position);
    EXPECT_EQ(records[1].kind, UpdateKind::Size);
    EXPECT_EQ(records[2].kind, UpdateKind::Refresh);
    EXPECT_EQ(records[3].kind, UpdateKind::Colours);
    for (const UpdateRecord& r : records)
        EXPECT_EQ(r.widget, &w);

    // Detaching discards what waits.
    w.SetY(4);
    f.ui->SetPage(nullptr);
    EXPECT_TRUE(Drain(*f.ui).empty());
}

TEST(WidgetQueues, AFullUpdateQueueMarksTheWidgetInsteadOfWaiting)
{
    Fixture f;
    f.ui->SetPage(&f.page);
    Widget& w = *f.counter;
    Widget& main = f.manager->GetMainPanel();
    // Twice the queue's capacity on one thread: a producer that waited for room would hang here.
    for (int i = 0; i < static_cast<int>(UIManager::kUpdateSlots) * 2; ++i)
        w.SetX(i % 2 == 0 ? 1 : 2);
    main.SetVisible(false); // also overflows
    const auto records = Drain(*f.ui);
    // The queue holds one record less than it has slots. With 8 slots that would be 7, plus one
    // refresh each for w and the main panel, 9 in total.
    ASSERT_EQ(records.size(), UIManager::kUpdateSlots - 1 + 2);
    // The records that did not fit became one full refresh per widget, after the queued ones.
    EXPECT_EQ(records[records.size() - 2].kind, UpdateKind::Refresh);
    EXPECT_EQ(records.back().kind, UpdateKind::Refresh);
    EXPECT_NE(records[records.size() - 2].widget, records.back().widget);
    // Once drained, the queue takes records again.
    w.SetY(3);
    EXPECT_EQ(Drain(*f.ui).size(), 1u);
}

TEST(WidgetQueues, ChangesFromTheMessageThreadReachTheScriptThread)
{
    Fixture f;
    auto view = MakeView(qel::String("v"));
    f.ui->RegisterView(view, *f.counter);
    auto stranger = MakeView(qel::String("s")); // a view of a page since rebuilt: never registered

    constexpr int kPosts = 5000;
    std::atomic<bool> done { false };
    std::thread script([&] {
        // Checking done alone would not do: it is set after the last post, when actions may still
        // be waiting in the queue.
        while (! done.load() || f.counter->actions.load() < kPosts)
        {
            f.manager->ProcessPendingChanges();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < kPosts; ++i)
    {
        EXPECT_TRUE(f.counter->PostChange(ChangeKind::Action, view, i));
        EXPECT_TRUE(f.counter->PostChange(ChangeKind::Action, stranger, i));
        if (i % 500 == 0)
            f.ui->ReleaseReturnedViews(); // the page's timer does this
    }
    done.store(true);
    script.join();
    // PostChange accepts the stranger's changes too, but they are not delivered, so the count is
    // 5000 and not 10000.
    EXPECT_EQ(f.counter->actions.load(), kPosts);
    EXPECT_EQ(f.counter->lastValue, kPosts - 1);
    EXPECT_EQ(f.counter->events.load(), 0);
    EXPECT_EQ(f.manager->GetDroppedChanges(), 0u);
}

TEST(WidgetQueues, TheScriptThreadNeverDestroysAView)
{
    Fixture f;
    std::atomic<std::thread::id> destroyedOn;
    {
        auto view = MakeView<TracedView>(&destroyedOn);
        f.ui->RegisterView(view, *f.counter);
        // A kind of 7 goes to HandleViewEvent, so it raises events and not actions.
        ASSERT_TRUE(f.counter->PostChange(7, view, 0));
    } // the record holds the last reference now
    std::thread script([&] { f.manager->ProcessPendingChanges(); });
    script.join();
    EXPECT_EQ(f.counter->events.load(), 1);
    // The change has been processed, yet the view still exists: its last reference waits for
    // ReleaseReturnedViews, which destroys it on this thread.
    EXPECT_EQ(destroyedOn.load(), std::thread::id {});
    f.ui->ReleaseReturnedViews();
    EXPECT_EQ(destroyedOn.load(), std::this_thread::get_id());
}

TEST(WidgetQueues, AFullChangeQueueKeepsWhatItHoldsAndGivesUpTheRest)
{
    Fixture f;
    auto view = MakeView(qel::String("v"));
    f.ui->RegisterView(view, *f.counter);
    // Fills the queue to the last record it can take, so that the next post finds no room.
    for (std::size_t i = 0; i < WidgetManager::kChangeSlots - 1; ++i)
        ASSERT_TRUE(f.counter->PostChange(ChangeKind::Action, view, static_cast<int>(i)));
    // No block runs: the view gives up after a while rather than freezing the page.
    EXPECT_FALSE(f.counter->PostChange(ChangeKind::Action, view, -1));
    EXPECT_EQ(f.manager->GetDroppedChanges(), 1u);
    f.manager->ProcessPendingChanges();
    EXPECT_EQ(f.counter->actions.load(), static_cast<int>(WidgetManager::kChangeSlots - 1));
}

TEST(WidgetQueues, AViewStateChangeIsReadBackThroughTheSetters)
{
    Fixture f;
    auto view = MakeView(qel::String("v"), std::make_shared<juce::Component>());
    f.ui->RegisterView(view, *f.counter);
    f.ui->SetPage(&f.page);
    view->setVisible(true);
    view->setBounds(3, 4, 50, 60);
    view->GetLabel().setVisible(false);
    // The record carries just the view and a 0; bounds and label visibility are read from the view
    // when it is processed, and applying them queues updates because a page is attached.
    ASSERT_TRUE(f.counter->PostChange(ChangeKind::ViewState, view, 0));
    f.manager->ProcessPendingChanges();
    EXPECT_EQ(f.counter->GetX(), 3);
    EXPECT_EQ(f.counter->GetHeight(), 60);
    EXPECT_FALSE(f.counter->GetShowLabel());
    const auto records = Drain(*f.ui);
    ASSERT_EQ(records.size(), 3u); // position, size, refresh for the label
    EXPECT_EQ(records[0].kind, UpdateKind::Position);
    EXPECT_EQ(records[1].kind, UpdateKind::Size);
    EXPECT_EQ(records[2].kind, UpdateKind::Refresh);
}

TEST(WidgetQueues, StringsAreSafeToReadWhileTheScriptWritesThem)
{
    Fixture f;
    f.ui->SetPage(&f.page);
    std::atomic<bool> stop { false };
    std::thread script([&] {
        for (int i = 0; i < 20000; ++i)
        {
            // Each text repeats a single letter, for example 27 times b at i = 27, so a
            // half-written one could show up as two different letters.
            f.counter->SetDisplayText(qel::String(std::string(static_cast<std::size_t>(i % 40), 'a' + static_cast<char>(i % 26))));
            f.counter->SetColour(0x1000100 + (i % 3), qel::String(std::to_string(i)));
        }
        stop.store(true);
    });
    std::size_t reads = 0;
    while (! stop.load())
    {
        const std::string text = f.counter->GetDisplayText().ToStdString();
        for (const char c : text)
            ASSERT_EQ(c, text[0]);
        // The writer uses just three colour ids, from i % 3, so there can be no more than three
        // entries.
        ASSERT_LE(f.counter->GetColours()->size(), 3u);
        (void) f.ui->PopUpdate();
        ++reads;
    }
    script.join();
    // Fails if the writer finished before a single read, in which case nothing was tested.
    EXPECT_GT(reads, 0u);
}

} // namespace
