// SPDX-License-Identifier: MIT
// TSimpleList and TRimList: queue order, ownership, release on destruction.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "simplethreads/framework/uSimpleUI.h"

using namespace simplethreads;

namespace {

// A list of ints that records what it releases; optionally fails on one.
class TIntList final : public TSimpleList {
 public:
  // Released must outlive the list, since the destructor still writes to it. The default FailOn of
  // -1 matches none of the items used here, so nothing throws.
  explicit TIntList(std::vector<int>& Released, int FailOn = -1)
      : FReleased(Released), FFailOn(FailOn) {}
  // Called here, not left to the base destructor: once this destructor has finished, a virtual
  // call no longer reaches this FreeItem.
  ~TIntList() override { DestroyItems(); }

 protected:
  void FreeItem(void* Item) override {
    const int Value = *static_cast<int*>(Item);
    // Recorded before the throw, so a failing item still shows up in Released.
    FReleased.push_back(Value);
    if (Value == FFailOn) throw std::runtime_error("release failed");
  }

 private:
  std::vector<int>& FReleased;
  const int FFailOn;
};

TEST(TSimpleList, PopFirstReturnsItemsInAppendOrderThenNull) {
  std::vector<int> Released;
  int A = 1, B = 2, C = 3;
  TIntList List(Released);
  List.Lock();
  EXPECT_EQ(List.PopFirst(), nullptr);  // empty: changes nothing
  List.Add(&A);
  List.Add(&B);
  List.Add(&C);
  EXPECT_EQ(List.PopFirst(), &A);
  EXPECT_EQ(List.PopFirst(), &B);
  EXPECT_EQ(List.Count(), 1u);
  EXPECT_EQ(List.PopFirst(), &C);
  EXPECT_EQ(List.PopFirst(), nullptr);
  List.Unlock();
  EXPECT_TRUE(Released.empty());  // popped items belong to the caller
}

TEST(TSimpleList, DestructionReleasesWhatIsLeftFirstToLast) {
  std::vector<int> Released;
  // Declared before the list, which stores only their addresses and reads them through FreeItem as
  // it is destroyed.
  int Items[] = {10, 20, 30, 40};
  {
    TIntList List(Released);
    for (int& I : Items) List.Add(&I);
    List.Lock();
    // Takes 10 out, so the destructor has 20, 30 and 40 left to release.
    List.PopFirst();
    List.Unlock();
  }
  EXPECT_EQ(Released, (std::vector<int>{20, 30, 40}));

  Released.clear();
  { TIntList Empty(Released); }
  EXPECT_TRUE(Released.empty());
}

TEST(TSimpleList, AFailingReleaseDoesNotStopTheOthers) {
  std::vector<int> Released;
  int Items[] = {1, 2, 3};
  {
    TIntList List(Released, /*FailOn=*/2);
    for (int& I : Items) List.Add(&I);
    List.Lock();
    EXPECT_THROW(List.FreeAll(), std::runtime_error);  // the first failure, after all are released
    EXPECT_EQ(List.Count(), 0u);
    List.Unlock();
    // Refilled so that the destructor meets the failing 2 as well. An exception leaving a
    // destructor would end the program, so reaching the check below shows it was held back.
    for (int& I : Items) List.Add(&I);
  }  // and the destructor lets nothing out
  EXPECT_EQ(Released, (std::vector<int>{1, 2, 3, 1, 2, 3}));
}

TEST(TRimList, DestructionDestroysEveryObjectFirstToLastRunningItsReleaseOnly) {
  std::vector<std::string> Log;
  std::string Names[] = {"a", "b", "c"};
  {
    TRimList List;
    for (std::string& Name : Names) {
      // The list takes over each object. The strings and Log stay outside the block because the
      // release actions use them while the list is destroyed.
      List.Add(new TRimObject(
          &Name,
          [&Log](void* Data) { Log.push_back("execute " + *static_cast<std::string*>(Data)); },
          [&Log](void* Data) { Log.push_back("free " + *static_cast<std::string*>(Data)); }));
    }
    List.Add(nullptr);  // ignored
  }
  EXPECT_EQ(Log, (std::vector<std::string>{"free a", "free b", "free c"}));
}

TEST(TRimList, AThrowingReleaseActionStillLetsTheRestGo) {
  int Freed = 0;
  {
    TRimList List;
    List.Add(new TRimObject(nullptr, nullptr, [&](void*) { ++Freed; }));
    // The failing action sits in the middle and counts itself before throwing, so a total of 3
    // needs the object after it to be released too.
    List.Add(new TRimObject(nullptr, nullptr, [&](void*) {
      ++Freed;
      throw std::runtime_error("bad release");
    }));
    List.Add(new TRimObject(nullptr, nullptr, [&](void*) { ++Freed; }));
  }
  EXPECT_EQ(Freed, 3);  // and, under ASan, no object leaked
}

}  // namespace
