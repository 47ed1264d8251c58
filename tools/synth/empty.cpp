// Keeps the generator library non-empty.
