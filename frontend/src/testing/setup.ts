import { configure } from "@testing-library/react";

// A view the page loads lazily is transformed on its first import, which on a loaded machine
// takes well over the library's default second; a wait that ends early fails a sound test.
configure({ asyncUtilTimeout: 10_000 });
