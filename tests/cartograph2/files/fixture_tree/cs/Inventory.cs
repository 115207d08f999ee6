namespace Shop.Inventory {
    public class Stock {
        public int Count() { return 0; }
    }
}
