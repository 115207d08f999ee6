public class App {
  void one() { Writer w = new Writer(); w.value("a, b"); }
  void two() { Writer w = new Writer(); w.value(pick(1, 2), "v"); }
  void many() { Writer w = new Writer(); w.value(1, 2, 3, 4, 5); }
  String pick(int a, int b) { return "k"; }
}
