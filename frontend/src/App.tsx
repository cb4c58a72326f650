import { DropZone } from "./DropZone";

export function App() {
  return (
    <main className="app">
      <h1>Quibex</h1>
      <DropZone />
    </main>
  );
}
