public class Writer {
  public Writer value(String s) { return this; }
  public Writer value(String key, String s) { return this; }
  public Writer value(int a, int b, int c, Object... rest) { return this; }
}
