// What the check of TRY's places must find (the lines marked "half built") and leave alone. Read by the check alone,
// never compiled.
#pragma once

Result<Blob> aggregate(UniqueFd fd) {
    return Blob{std::move(fd), TRY(open_header()), 0};  // half built
}

Result<Piece> designated() {
    Piece piece{.name = "a", .value = TRY(value_of())};  // half built
    return piece;
}

Result<std::vector<Slot>> listed() {
    std::vector<Slot> slots{{1, TRY(first_slot())}};  // half built
    return slots;
}

Status captured(Secret secret) {
    auto work = [secret = std::move(secret), size = TRY(size_of())] { return size; };  // half built
    return work();
}

Result<Pair> call_inside(Name name) {
    return Pair{std::move(name), make(TRY(part()))};  // half built
}

Result<Blob> allowed(UniqueFd fd)->Result<Blob> {
    TRY(check(fd));
    auto header = TRY(open_header());
    header = TRY(open_header());
    if (TRY(is_empty(fd))) return Blob{};
    for (const auto& name : TRY(TRY(Folder::open(path)).names())) use(name, TRY(size_of(name)));
    const auto later = [&]() -> Result<int> { return Blob{TRY(open_header())}.size; };  // half built
    return Blob{std::move(fd), std::move(header), sizes[TRY(index())]};                 // half built
}
