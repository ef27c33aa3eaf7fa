// The chunked list of items every queue keeps.
#include <utility>

#include "platform/dispatch/internal.h"

namespace tessel::dispatch::detail {

ItemFifo::~ItemFifo() {
    while (!empty()) pop_front();
    while (spare_ != nullptr) delete std::exchange(spare_, spare_->next);
    spareTail_ = nullptr;
}

const ItemFifo::Chunk* ItemFifo::chunkAt(size_t& i) const {
    i += begin_;
    const Chunk* c = head_;
    for (; i >= Chunk::kItems; i -= Chunk::kItems) c = c->next;
    return c;
}

bool ItemFifo::barrierAt(size_t i) const {
    const Chunk* c = chunkAt(i);
    return (c->flags[i] & kBarrierFlag) != 0;
}

size_t ItemFifo::countBeforeBarrier(size_t limit) const {
    size_t n = 0;
    size_t at = begin_;
    for (const Chunk* c = head_; n < limit; c = c->next, at = 0)
        for (; at < Chunk::kItems && n < limit; ++at, ++n)
            if ((c->flags[at] & kBarrierFlag) != 0) return n;
    return n;
}

void ItemFifo::put(Chunk* c, size_t i, Item&& item) {
    if (item.kind == Item::Kind::Block)
        new (&c->slots[i].fn) Block(std::move(item.fn));
    else
        new (&c->slots[i].ref) std::shared_ptr<void>(std::move(item.ref));
    c->flags[i] = uint8_t(item.kind) | (item.barrier ? kBarrierFlag : 0);
}

void ItemFifo::push_back(Item&& item) {
    if (tail_ == nullptr || end_ == Chunk::kItems) {
        Chunk* c = takeChunk();
        if (tail_ == nullptr) {
            head_ = c;
            begin_ = 0;
        } else {
            tail_->next = c;
        }
        tail_ = c;
        end_ = 0;
    }
    put(tail_, end_, std::move(item));
    ++end_;
    ++size_;
}

void ItemFifo::push_front(Item&& item) {
    if (head_ == nullptr) return push_back(std::move(item));
    if (begin_ == 0) {
        Chunk* c = takeChunk();
        c->next = head_;
        head_ = c;
        begin_ = Chunk::kItems;
    }
    --begin_;
    put(head_, begin_, std::move(item));
    ++size_;
}

Item ItemFifo::take(Chunk* c, size_t i) {
    Item item;
    const uint8_t flags = c->flags[i];
    Slot& slot = c->slots[i];
    item.kind = Item::Kind(flags & ~kBarrierFlag);
    item.barrier = (flags & kBarrierFlag) != 0;
    if (item.kind == Item::Kind::Block) {
        item.fn = std::move(slot.fn);
        slot.fn.~Block();
    } else {
        item.ref = std::move(slot.ref);
        slot.ref.~shared_ptr();
    }
    return item;
}

Item ItemFifo::pop_front() {
    Item item = take(head_, begin_);
    ++begin_;
    if (--size_ == 0) {
        recycle(head_);
        head_ = tail_ = nullptr;
        begin_ = end_ = 0;
    } else if (begin_ == Chunk::kItems) {
        recycle(std::exchange(head_, head_->next));
        begin_ = 0;
    }
    return item;
}

Item ItemFifo::pop_back() {
    Chunk* last = tail_;
    Item item = take(last, end_ - 1);
    --end_;
    if (--size_ == 0) {
        recycle(head_);
        head_ = tail_ = nullptr;
        begin_ = end_ = 0;
    } else if (end_ == 0) {
        // Lists taken from the back are short: the walk is too.
        Chunk* before = head_;
        while (before->next != last) before = before->next;
        before->next = nullptr;
        tail_ = before;
        end_ = Chunk::kItems;
        recycle(last);
    }
    return item;
}

void ItemFifo::moveFront(size_t n, ItemFifo& into) {
    if (n == size_) {
        // Everything: the chunks change hands, the spent ones stay.
        std::swap(head_, into.head_);
        std::swap(tail_, into.tail_);
        std::swap(begin_, into.begin_);
        std::swap(end_, into.end_);
        std::swap(size_, into.size_);
        return;
    }
    // Whole chunks while the head chunk is not also the tail and n covers it.
    while (head_ != tail_ && n >= Chunk::kItems - begin_) {
        const size_t count = Chunk::kItems - begin_;
        Chunk* c = std::exchange(head_, head_->next);
        c->next = nullptr;
        if (into.tail_ == nullptr) {
            into.head_ = c;
            into.begin_ = begin_;
        } else {
            into.tail_->next = c;
        }
        into.tail_ = c;
        into.end_ = Chunk::kItems;
        into.size_ += count;
        size_ -= count;
        n -= count;
        begin_ = 0;
    }
    while (n-- > 0) into.push_back(pop_front());
}

void ItemFifo::swap(ItemFifo& other) noexcept {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(size_, other.size_);
    std::swap(spare_, other.spare_);
    std::swap(spareTail_, other.spareTail_);
    std::swap(spares_, other.spares_);
}

ItemFifo::Chunk* ItemFifo::takeChunk() {
    Chunk* c = spare_;
    if (c != nullptr) {
        spare_ = c->next;
        if (spare_ == nullptr) spareTail_ = nullptr;
        --spares_;
    } else {
        c = new Chunk;
    }
    c->next = nullptr;
    return c;
}

void ItemFifo::trimSpares(size_t keep, ItemFifo& into) {
    if (spares_ <= keep) return;
    Chunk* kept = nullptr; // the last chunk kept
    Chunk** link = &spare_;
    for (size_t i = 0; i < keep; ++i) {
        kept = *link;
        link = &kept->next;
    }
    Chunk* surplus = std::exchange(*link, nullptr);
    Chunk* surplusTail = std::exchange(spareTail_, kept);
    into.spares_ += spares_ - keep;
    spares_ = keep;
    surplusTail->next = into.spare_;
    if (into.spare_ == nullptr) into.spareTail_ = surplusTail;
    into.spare_ = surplus;
}

void ItemFifo::recycle(Chunk* chunk) {
    if (spares_ >= spareLimit_) {
        delete chunk;
        return;
    }
    chunk->next = spare_;
    if (spare_ == nullptr) spareTail_ = chunk;
    spare_ = chunk;
    ++spares_;
}

} // namespace tessel::dispatch::detail
