export default function fmt(x: string): string {
  return x;
}
