import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { FakeBridge } from "../testing/fakeBridge";
import { legalDocuments } from "../testing/fixtures";
import { AboutView, feedbackMailto } from "./AboutView";

let bridge: FakeBridge;

beforeEach(() => {
  setLocale("en");
  bridge = new FakeBridge().reply("get_legal_documents", legalDocuments).install();
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

describe("about view", () => {
  it("shows the five documents in order, the first open, their markup as plain text", async () => {
    const onBack = vi.fn();
    render(<AboutView onBack={onBack} />);
    expect(screen.getByText("Loading bundled legal documents…")).toBeTruthy();
    await act(async () => {});
    const sections = [...document.querySelectorAll("details")];
    expect(sections.map((s) => s.querySelector("summary")!.textContent)).toEqual([
      "Privacy policy",
      "Third-party network services",
      "Copyright notice",
      "MIT license",
      "Third-party licenses",
    ]);
    expect(sections.map((s) => s.open)).toEqual([true, false, false, false, false]);
    const privacy = sections[0].querySelector("pre")!;
    expect(privacy.textContent).toBe(legalDocuments.privacy);
    expect(privacy.querySelector("b")).toBeNull();
    expect(sections[3].querySelector("pre")!.textContent).toBe("MIT License <text>");

    fireEvent.click(screen.getByRole("button", { name: /Back/ }));
    expect(onBack).toHaveBeenCalledOnce();
  });

  it("says so when the documents cannot be loaded, and keeps the rest", async () => {
    bridge.fail("get_legal_documents", "Cannot locate app resources: gone");
    render(<AboutView onBack={() => {}} />);
    await screen.findByText("The bundled legal documents could not be loaded.");
    expect(screen.getByRole("heading", { name: "About Quibex" })).toBeTruthy();
    expect(screen.getByText("Version 0.2.1")).toBeTruthy();
    expect(document.querySelectorAll("details")).toHaveLength(0);
  });

  it("opens the feedback mail with its subject encoded", async () => {
    expect(feedbackMailto()).toBe(
      "mailto:feedback@quibex.example.com?subject=Quibex%200.2.1%20%E6%B5%8B%E8%AF%95%E5%8F%8D%E9%A6%88",
    );
    render(<AboutView onBack={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /Send email/ }));
    await act(async () => {});
    expect(bridge.openedUrls).toEqual([feedbackMailto()]);
  });
});
