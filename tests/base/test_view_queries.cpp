// View queries remember their casts per kind of object: every answer must
// stay the one dynamic_cast gives, whatever the layout, the order of the
// queries, the thread, or what a single object withholds.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KRNBase.h"

namespace {

class IA : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(IA)
 public:
  virtual int A() = 0;
};
class IB : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(IB)
 public:
  virtual int B() = 0;
};
class IC : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(IC)
 public:
  virtual int C() = 0;
};
// An interface that extends another, as the host's do.
class ID : public virtual IA {
  KRN_DECLARE_INTERFACE(ID)
 public:
  virtual int D() = 0;
};

struct Padding {
  double data[5] = {};
};

class AB : public IA, public IB {
 public:
  int A() override { return 1; }
  int B() override { return 2; }
};
// Other bases first: the interfaces lie elsewhere in the object.
class PaddedBD : public Padding, public IB, public ID {
 public:
  int A() override { return 11; }
  int B() override { return 12; }
  int D() override { return 14; }
};
// Derived from a kind already asked: the same bases at other offsets.
class ABC : public Padding, public AB, public IC {
 public:
  int C() override { return 3; }
};
// Everything virtual, implementation included; IA twice (AB's own and ID's
// virtual one), so a view of IA is ambiguous and not answered. The compiler
// warns of that ambiguity, which is what this case is for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winaccessible-base"
class VirtualABCD : public virtual AB, public virtual IC, public virtual ID {
 public:
  int A() override { return 21; }
  int C() override { return 23; }
  int D() override { return 24; }
};
#pragma GCC diagnostic pop

// One query of I, checked against dynamic_cast; the reference the query
// added is released.
template <class I>
void ExpectSameAnswer(KRNBaseUnknown* object, const std::string& what) {
  I* expected = dynamic_cast<I*>(object);
  const unsigned long before = object->GetRefCount();
  I* view = KRNQueryInterface<I>(object);
  EXPECT_EQ(view, expected) << what << " as " << I::ClassName();
  if (view != nullptr) {
    EXPECT_EQ(object->GetRefCount(), before + 1) << what;
    view->Release();
  }
}

void ExpectSameAnswers(KRNBaseUnknown* object, const std::string& what) {
  ExpectSameAnswer<KRNBaseUnknown>(object, what);
  ExpectSameAnswer<IA>(object, what);
  ExpectSameAnswer<IB>(object, what);
  ExpectSameAnswer<IC>(object, what);
  ExpectSameAnswer<ID>(object, what);
}

TEST(ViewQueries, AnswerAsDynamicCastForEveryLayout) {
  KRNVar<AB> ab = KRNMakeObject<AB>();
  KRNVar<PaddedBD> bd = KRNMakeObject<PaddedBD>();
  KRNVar<ABC> abc = KRNMakeObject<ABC>();
  KRNVar<VirtualABCD> abcd = KRNMakeObject<VirtualABCD>();
  // Twice: the first answers are worked out, the second remembered.
  for (int round = 0; round < 2; ++round) {
    ExpectSameAnswers(ab.Get(), "AB");
    ExpectSameAnswers(bd.Get(), "PaddedBD");
    ExpectSameAnswers(abc.Get(), "ABC");
    ExpectSameAnswers(abcd.Get(), "VirtualABCD");
  }
  // Reached from views of other interfaces, the answers and calls are the same.
  KRNVar<IB> b(static_cast<IA*>(abc.Get()));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->B(), 2);
  KRNVar<IC> c(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->C(), 3);
  KRNVar<ID> d(static_cast<IC*>(abcd.Get()));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->D(), 24);
  EXPECT_EQ(d->A(), 21);
  EXPECT_FALSE(KRNVar<IA>(d));
}

TEST(ViewQueries, WithheldViewsBelongToOneObjectNotToItsKind) {
  KRNVar<ABC> open = KRNMakeObject<ABC>();
  KRNVar<ABC> closed = KRNMakeObject<ABC>();
  closed.Get()->Withhold("IB");
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(KRNVar<IB>(static_cast<IA*>(open.Get())));
    EXPECT_FALSE(KRNVar<IB>(static_cast<IA*>(closed.Get())));
    EXPECT_TRUE(KRNVar<IC>(static_cast<IA*>(closed.Get())));
  }
}

// Asks for its views while it is being built, as a base of two kinds that
// place the interfaces differently: during construction the answers are
// those of the part built so far.
class Probing : public virtual IA, public virtual IB {
 public:
  explicit Probing(std::vector<std::string>* faults) {
    KRNBaseUnknown* self = static_cast<IA*>(this);
    for (int round = 0; round < 2; ++round) {
      if (Query<IB>(self) != dynamic_cast<IB*>(self)) faults->push_back("IB");
      if (Query<IC>(self) != dynamic_cast<IC*>(self)) faults->push_back("IC");
    }
  }
  int A() override { return 31; }
  int B() override { return 32; }

 private:
  template <class I>
  static I* Query(KRNBaseUnknown* self) {
    I* view = KRNQueryInterface<I>(self);
    if (view != nullptr) view->Release();
    return view;
  }
};
class ProbingFirst : public Probing, public virtual IC {
 public:
  explicit ProbingFirst(std::vector<std::string>* faults) : Probing(faults) {}
  int C() override { return 33; }
};
class ProbingLater : public Padding, public virtual IC, public virtual ID, public Probing {
 public:
  explicit ProbingLater(std::vector<std::string>* faults) : Probing(faults) {}
  int C() override { return 43; }
  int D() override { return 44; }
};

TEST(ViewQueries, AnswerAsDynamicCastWhileTheObjectIsBuilt) {
  std::vector<std::string> faults;
  KRNVar<ProbingFirst> first = KRNMakeObject<ProbingFirst>(&faults);
  KRNVar<ProbingLater> later = KRNMakeObject<ProbingLater>(&faults);
  KRNVar<ProbingFirst> again = KRNMakeObject<ProbingFirst>(&faults);
  EXPECT_TRUE(faults.empty()) << faults.size() << " wrong answers, the first for " << faults.front();
  ExpectSameAnswers(first.Get(), "ProbingFirst");
  ExpectSameAnswers(later.Get(), "ProbingLater");
}

TEST(ViewQueries, ThreadsAskingTogetherGetTheSameAnswers) {
  // Objects of the same kinds on every thread (reference counts are not
  // shared across threads), so all threads ask about the same casts at once.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t] {
      KRNVar<AB> ab = KRNMakeObject<AB>();
      KRNVar<PaddedBD> bd = KRNMakeObject<PaddedBD>();
      KRNVar<ABC> abc = KRNMakeObject<ABC>();
      KRNVar<VirtualABCD> abcd = KRNMakeObject<VirtualABCD>();
      KRNBaseUnknown* objects[] = {static_cast<IA*>(ab.Get()), static_cast<IB*>(bd.Get()),
                                   static_cast<IA*>(abc.Get()), static_cast<IC*>(abcd.Get())};
      const KRNIID* iids[] = {&IA::ClassId(), &IB::ClassId(), &IC::ClassId(), &ID::ClassId()};
      for (int i = 0; i < 20000; ++i) {
        KRNBaseUnknown* object = objects[(i + t) % 4];
        // Interfaces in a different order on each thread.
        const KRNIID& iid = *iids[(i / 4 + t) % 4];
        void* expected = iid.cast(object);
        void* view = nullptr;
        HRESULT hr = object->QueryInterface(iid, &view);
        if (view != expected || SUCCEEDED(hr) != (expected != nullptr)) ++wrong[static_cast<size_t>(t)];
        if (view != nullptr) object->Release();
      }
      for (KRNBaseUnknown* object : objects)
        if (object->GetRefCount() != 1) ++wrong[static_cast<size_t>(t)];
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
