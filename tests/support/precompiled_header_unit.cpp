// The unit the tests' precompiled header is built for; the header is all
// it holds.
